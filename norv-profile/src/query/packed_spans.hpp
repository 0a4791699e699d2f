// A group's sample spans packed into one 64-bit word each: the start offset in the high half and
// the duration in the low half. Offsets on a query's timeline are below 2^32 (a wrapping 32-bit
// distance from the origin, cropped), so the packing is exact and halves the memory of a
// (start, end) pair. Private to the query engine.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norv_profile::detail {

[[nodiscard]] constexpr std::uint64_t pack_span(std::uint64_t offset, std::uint32_t duration) {
  return offset << 32 | duration;
}
[[nodiscard]] constexpr std::uint64_t span_offset(std::uint64_t span) {
  return span >> 32;
}
[[nodiscard]] constexpr std::uint32_t span_duration(std::uint64_t span) {
  return static_cast<std::uint32_t>(span);
}

/* Stable LSD radix sort by the offset half, 11 bits a pass, skipping passes in which every span
 * has the same digit. Equal offsets may keep any relative order: the union below does not depend
 * on it. Linear in the number of spans; `scratch` is resized to their count and reused. */
inline void sort_by_offset(std::span<std::uint64_t> spans, std::vector<std::uint64_t>& scratch) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  scratch.resize(spans.size());
  std::span<std::uint64_t> from = spans;
  std::span<std::uint64_t> to(scratch);
  for (unsigned shift = 32; shift < 64; shift += kBits) {
    std::array<std::size_t, kBuckets> counts{};
    for (const std::uint64_t span : from) {
      ++counts[(span >> shift) & (kBuckets - 1)];
    }
    if (counts[(from.front() >> shift) & (kBuckets - 1)] == from.size()) {
      continue;  // one digit for all: this pass would not move anything
    }
    std::size_t total = 0;
    for (std::size_t& count : counts) {
      total += std::exchange(count, total);
    }
    for (const std::uint64_t span : from) {
      to[counts[(span >> shift) & (kBuckets - 1)]++] = span;
    }
    std::swap(from, to);
  }
  if (from.data() != spans.data()) {
    std::copy(from.begin(), from.end(), spans.begin());
  }
}

// Length of the union of the spans (any range of packed spans), which must be sorted by offset.
// Touching spans merge.
template <typename Spans>
[[nodiscard]] std::uint64_t sorted_union_length(const Spans& spans) {
  auto span = spans.begin();
  if (span == spans.end()) {
    return 0;
  }
  std::uint64_t total = 0;
  std::uint64_t run_start = span_offset(*span);
  std::uint64_t run_end = run_start + span_duration(*span);
  for (++span; span != spans.end(); ++span) {
    const std::uint64_t start = span_offset(*span);
    const std::uint64_t end = start + span_duration(*span);
    if (start <= run_end) {
      run_end = std::max(run_end, end);
    } else {
      total += run_end - run_start;
      run_start = start;
      run_end = end;
    }
  }
  return total + (run_end - run_start);
}

/* The union of spans all within [first, last] by a bitmap over that range, which needs no
 * order, so it replaces the sort when the range is compact. Each 64-cycle word keeps the cycles
 * it holds of the spans that start in it and the furthest end of those spans, side by side in
 * `marks` (two words per 64 cycles, `mark_words` in all): a span costs one place in memory
 * whatever its length. Marking is an OR and a maximum per word, so the spans can be marked in
 * any order and in pieces, each into marks of its own, merged afterwards. */
[[nodiscard]] constexpr std::size_t mark_words(std::uint64_t first, std::uint64_t last) {
  return 2 * static_cast<std::size_t>((last - first) / 64 + 1);
}

// Marks the spans (any range of packed spans) in `marks`, which start zeroed or marked before.
template <typename Spans>
void mark_spans(const Spans& spans, std::uint64_t first, std::span<std::uint64_t> marks) {
  for (const std::uint64_t span : spans) {
    const std::uint64_t start = span_offset(span) - first;
    const std::uint64_t end = start + span_duration(span);  // relative to `first`, like `start`
    const std::size_t word = static_cast<std::size_t>(start / 64);
    const std::uint64_t head = ~std::uint64_t{0} << (start % 64);
    const bool leaves_word = end >= (start | 63) + 1;
    marks[2 * word] |= leaves_word ? head : head & ((std::uint64_t{1} << (end % 64)) - 1);
    marks[2 * word + 1] = std::max(marks[2 * word + 1], end);
  }
}

// Adds the marks `from` of other spans over the same range to `into`.
inline void merge_marks(std::span<std::uint64_t> into, std::span<const std::uint64_t> from) {
  for (std::size_t word = 0; word + 1 < into.size(); word += 2) {
    into[word] |= from[word];
    into[word + 1] = std::max(into[word + 1], from[word + 1]);
  }
}

/* The length of the union of the spans marked. The walk adds, to each word's own cycles, the
 * prefix of the word that spans starting in earlier words still reach: the union's cycles in a
 * word are exactly these two parts. */
[[nodiscard]] inline std::uint64_t marked_length(std::span<const std::uint64_t> marks) {
  std::uint64_t total = 0;
  std::uint64_t reach = 0;  // the furthest end of the spans that start in earlier words
  for (std::size_t word = 0; 2 * word + 1 < marks.size(); ++word) {
    const std::uint64_t base = std::uint64_t{word} * 64;
    const std::uint64_t reached = reach > base ? std::min<std::uint64_t>(reach - base, 64) : 0;
    // Inside a stretch of long spans the word is covered whole, and no bits need counting.
    total += reached == 64 ? 64
                           : static_cast<std::uint64_t>(std::popcount(
                                 marks[2 * word] | ((std::uint64_t{1} << reached) - 1)));
    reach = std::max(reach, marks[2 * word + 1]);
  }
  return total;
}

}  // namespace norv_profile::detail
