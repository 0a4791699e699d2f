/*
 * Holds the arithmetic for group figures: the length covered by a set of intervals, a percentile
 * read from a sorted list, the conversion from cycles to milliseconds and the order of two group
 * summaries. The functions share no state and do not call one another. percentile relies on its
 * caller to sort the list, while union_length sorts a copy of its own.
 */
#include <norv_profile/statistics.hpp>

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/rank.hpp"

namespace norv_profile {

std::uint64_t union_length(std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted;
  sorted.reserve(intervals.size());
  // An inverted interval would start a run that ends before it starts, and its length would wrap.
  std::copy_if(intervals.begin(), intervals.end(), std::back_inserter(sorted),
               [](const auto& interval) { return interval.first < interval.second; });
  if (sorted.empty()) {
    return 0;
  }
  // With starts in order, one pass is enough: an interval extends the current run or begins a
  // later one. [0,10), [5,20) and [30,40) give a run of 20, closed on meeting 30, and the return
  // adds the last run of 10, in total 30.
  std::sort(sorted.begin(), sorted.end());
  std::uint64_t total = 0;
  auto [run_start, run_end] = sorted.front();
  for (const auto& [start, end] : std::span(sorted).subspan(1)) {
    if (start <= run_end) {  // overlapping or touching spans form one run
      run_end = std::max(run_end, end);
    } else {
      total += run_end - run_start;
      run_start = start;
      run_end = end;
    }
  }
  return total + (run_end - run_start);
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::size_t percentage) {
  return sorted.empty() ? 0 : sorted[detail::percentile_index(sorted.size(), percentage)];
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) {
    return 0.0;
  }
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) {
  // Figures order descending, hence right <=> left.
  std::strong_ordering by_key = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      by_key = right.phase_cycles <=> left.phase_cycles;
      break;
    case SortBy::WorkCycles:
      by_key = right.work_cycles <=> left.work_cycles;
      break;
    case SortBy::MaximumCycles:
      by_key = right.maximum_cycles <=> left.maximum_cycles;
      break;
    case SortBy::Samples:
      by_key = right.sample_count <=> left.sample_count;
      break;
    case SortBy::Name:
      by_key = left.name <=> right.name;
      break;
  }
  if (by_key != 0) {
    return by_key;
  }
  // Equal figures fall back to the earlier first offset, then to the name, both ascending.
  if (const auto by_start = left.first_offset <=> right.first_offset; by_start != 0) {
    return by_start;
  }
  return left.name <=> right.name;
}

}  // namespace norv_profile
