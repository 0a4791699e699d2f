// A group's summary from its state: the union of its spans, the ranks and the spread of its
// durations.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <norv_profile/statistics.hpp>

#include "common/rank.hpp"
#include "common/thread_pool.hpp"
#include "query/group_state.hpp"

namespace norv_profile::detail {
namespace {

// The lower nearest-rank percentiles a summary reports, in the order of its fields.
constexpr std::array<std::size_t, 3> kSummaryPercentages = {50, 95, 99};

/* What the spread of a group's durations is computed from: the sum of their squares, exact in
 * 128 bits (below n * 2^64), and when asked their counts in the buckets [0, 1), [1, 2), [2, 4),
 * ..., where a duration's bucket is its bit width. Durations are added with a multiplicity, so
 * that the counts of the percentiles serve as well as a list. */
class DurationSpread {
 public:
  DurationSpread(std::uint32_t maximum, bool histogram)
      : histogram_(histogram ? static_cast<std::size_t>(std::bit_width(maximum)) + 1 : 0, 0) {}

  void add(std::uint32_t duration, std::uint64_t count) {
    // A square of 32 bits fits in 64; only the product with the count needs 128.
    const std::uint64_t square = std::uint64_t{duration} * duration;
    squares_ += Wide{square} * count;
    if (!histogram_.empty()) {
      histogram_[static_cast<std::size_t>(std::bit_width(duration))] += count;
    }
  }

  // sqrt(n * sum(d^2) - sum(d)^2) / n, the radicand exact: below n^2 * 2^64, in 128 bits for any
  // group of fewer than 2^32 samples, where the sum of durations fits its 64 bits.
  [[nodiscard]] double population_stddev(std::uint64_t samples, std::uint64_t sum) const {
    const Wide radicand = Wide{samples} * squares_ - Wide{sum} * sum;
    return std::sqrt(static_cast<double>(radicand)) / static_cast<double>(samples);
  }

  // The maximum's bucket is the last one, so no trailing bucket is empty.
  [[nodiscard]] std::vector<std::uint64_t> take_histogram() { return std::move(histogram_); }

 private:
  __extension__ using Wide = unsigned __int128;
  Wide squares_ = 0;
  std::vector<std::uint64_t> histogram_;
};

/* The marks of the union of `spans` (`marks` words, see mark_spans) and the counts of their
 * durations (`counts` words) into the first worker's words, side by side: on one thread in one
 * pass, block by block; on several, each worker adds the blocks it takes to words of its own,
 * which are then merged, cut into one range of words per worker. Marking is an OR and a maximum,
 * counting a sum, so pieces read apart give what one pass gives. */
void tally(const SpanLog& spans, std::span<SummaryScratch> workers, std::uint64_t first,
           std::size_t marks, std::size_t counts) {
  std::vector<char> started(workers.size(), 0);
  for_each_job(spans.block_count(), workers.size(), [&](std::size_t block, std::size_t worker) {
    std::vector<std::uint64_t>& words = workers[worker].words;
    if (started[worker] == 0) {
      words.assign(marks + counts, 0);
      started[worker] = 1;
    }
    const std::span<const std::uint64_t> read = spans.block(block);
    if (marks != 0) {
      mark_spans(read, first, std::span(words).first(marks));
    }
    if (counts != 0) {
      count_values(read, span_duration, std::span(words).subspan(marks));
    }
  });
  if (started.front() == 0) {
    workers.front().words.assign(marks + counts, 0);
  }
  if (workers.size() == 1) {
    return;
  }
  // Cut at even words, so that a span's two marking words stay together.
  const std::size_t size = marks + counts;
  const std::size_t step = (size / workers.size() + 2) & ~std::size_t{1};
  for_each_job(workers.size(), workers.size(), [&](std::size_t piece, std::size_t /*worker*/) {
    const std::size_t from = std::min(size, piece * step);
    const std::size_t to = std::min(size, from + step);
    std::vector<std::uint64_t>& into = workers.front().words;
    for (std::size_t worker = 1; worker < workers.size(); ++worker) {
      if (started[worker] == 0) {
        continue;
      }
      const std::vector<std::uint64_t>& added = workers[worker].words;
      const std::size_t marked_to = std::min(to, marks);
      if (from < marked_to) {
        merge_marks(std::span(into).subspan(from, marked_to - from),
                    std::span(added).subspan(from, marked_to - from));
      }
      for (std::size_t word = std::max(from, marks); word < to; ++word) {
        into[word] += added[word];
      }
    }
  });
}

}  // namespace

GroupSummary GroupState::finish(std::uint64_t clock_hz, const Origin& origin, bool histogram,
                                std::span<SummaryScratch> workers) && {
  SummaryScratch& scratch = workers.front();
  const std::size_t samples = spans.size();
  bool copied = false;
  const auto copy_spans = [&] {
    if (!copied) {
      scratch.spans.assign(spans.begin(), spans.end());
      copied = true;
    }
  };

  // Spans of one tile arrive in order, so a group of one tile is often sorted already. Otherwise
  // a bitmap over the group's range needs no sort, when the range is small next to the count of
  // spans; the radix sort of a contiguous copy is the general case. Short durations, the common
  // case, are counted; otherwise the percentiles select on the duration halves of a contiguous
  // copy. The marks and the counts are tallied together, in one pass over the spans, after the
  // sort, which takes the words as its scratch.
  const std::uint64_t range = last_offset - first_offset;
  const bool marked = !in_order && range / 64 <= samples;
  const bool counted = counting_pays(maximum_cycles, samples);
  std::uint64_t phase_cycles = 0;
  if (in_order) {
    phase_cycles = sorted_union_length(spans);
  } else if (!marked) {
    copy_spans();
    sort_by_offset(scratch.spans, scratch.words);
    phase_cycles = sorted_union_length(scratch.spans);
  }
  const std::size_t marks = marked ? mark_words(first_offset, last_offset) : 0;
  const std::size_t counts = counted ? std::size_t{maximum_cycles} + 1 : 0;
  if (marks + counts != 0) {
    tally(spans, workers, first_offset, marks, counts);
  }
  if (marked) {
    phase_cycles = marked_length(std::span<const std::uint64_t>(scratch.words).first(marks));
  }

  std::array<std::uint32_t, kSummaryPercentages.size()> ranks{};
  DurationSpread spread(maximum_cycles, histogram);
  if (counted) {
    const auto counted_durations =
        std::span<const std::uint64_t>(scratch.words).subspan(marks, counts);
    ranks = ranks_of_counts(counted_durations, samples, kSummaryPercentages);
    for (std::uint32_t duration = 0; duration <= maximum_cycles; ++duration) {
      spread.add(duration, counted_durations[duration]);
    }
  } else {
    copy_spans();
    const auto selected = select_ranks(std::span(scratch.spans), kSummaryPercentages,
                                       [](std::uint64_t left, std::uint64_t right) {
                                         return span_duration(left) < span_duration(right);
                                       });
    std::transform(selected.begin(), selected.end(), ranks.begin(), span_duration);
    for (const std::uint64_t span : scratch.spans) {
      spread.add(span_duration(span), 1);
    }
  }

  return GroupSummary{
      .name = std::move(key.name),
      .dimensions = std::move(key.dimensions),
      .sample_count = samples,
      .tile_count = tiles.size() + tile_visits,
      .phase_count = phases.size(),
      .phase_cycles = phase_cycles,
      .phase_ms = cycles_to_ms(phase_cycles, clock_hz),
      .work_cycles = work_cycles,
      .average_active_tiles =
          phase_cycles == 0 ? 0.0
                            : static_cast<double>(work_cycles) / static_cast<double>(phase_cycles),
      .mean_cycles = static_cast<double>(work_cycles) / static_cast<double>(samples),
      .p50_cycles = ranks[0],
      .p95_cycles = ranks[1],
      .maximum_cycles = maximum_cycles,
      .first_offset = origin.absolute(first_offset),
      .last_offset = origin.absolute(last_offset),
      .p99_cycles = ranks[2],
      .stddev_cycles = spread.population_stddev(samples, work_cycles),
      .histogram = spread.take_histogram(),
  };
}
}  // namespace norv_profile::detail
