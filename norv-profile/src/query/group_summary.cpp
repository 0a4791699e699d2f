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

}  // namespace

GroupSummary GroupState::finish(std::uint64_t clock_hz, const Origin& origin, bool histogram,
                                SummaryScratch& scratch) && {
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
  // spans; the radix sort of a contiguous copy is the general case.
  std::uint64_t phase_cycles = 0;
  const std::uint64_t range = last_offset - first_offset;
  if (in_order) {
    phase_cycles = sorted_union_length(spans);
  } else if (range / 64 <= samples) {
    phase_cycles = covered_length(spans, first_offset, last_offset, scratch.words);
  } else {
    copy_spans();
    sort_by_offset(scratch.spans, scratch.words);
    phase_cycles = sorted_union_length(scratch.spans);
  }

  // Short durations, the common case, are counted; otherwise the percentiles select on the
  // duration halves of a contiguous copy.
  std::array<std::uint32_t, kSummaryPercentages.size()> ranks{};
  DurationSpread spread(maximum_cycles, histogram);
  if (counting_pays(maximum_cycles, samples)) {
    ranks = count_ranks(spans, span_duration, maximum_cycles, kSummaryPercentages, scratch.words);
    for (std::uint32_t duration = 0; duration <= maximum_cycles; ++duration) {
      spread.add(duration, scratch.words[duration]);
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
