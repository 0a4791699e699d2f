// Order statistics shared by group summaries and calibration. Private.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace norv_profile::detail {

// Index of the lower nearest-rank percentile in an ascending list of `size` > 0 values. A
// percentage above 100 is 100: past it the product would leave the list or wrap around.
[[nodiscard]] constexpr std::size_t percentile_index(std::size_t size, std::size_t percentage) {
  return (size - 1) * std::min<std::size_t>(percentage, 100) / 100;
}

// The lower nearest-rank percentiles `percentages` (ascending, each at most 100) of `values` (not
// empty) under `less`, by selection instead of a full sort: the same elements a sorted list would
// hold at the same indices. Reorders `values`. Linear on average.
template <typename T, std::size_t N, typename Less = std::less<>>
[[nodiscard]] std::array<T, N> select_ranks(std::span<T> values,
                                            const std::array<std::size_t, N>& percentages,
                                            Less less = {}) {
  std::array<T, N> ranks{};
  // Everything past one rank's index is at least that rank, so the next rank is selected from
  // that tail alone, which leaves the ranks already found where they are.
  auto tail = values.begin();
  for (std::size_t i = 0; i < N; ++i) {
    const auto at = values.begin() +
                    static_cast<std::ptrdiff_t>(percentile_index(values.size(), percentages[i]));
    if (at >= tail) {
      std::nth_element(tail, at, values.end(), less);
      tail = at + 1;
    }
    ranks[i] = *at;
  }
  return ranks;
}

// Whether counting (count_values, then ranks_of_counts) beats select_ranks for `count` values of at
// most `maximum`: counting walks every value up to the maximum, selection makes several passes over
// a copy, so counting pays while the maximum is within a few times the number of values.
[[nodiscard]] constexpr bool counting_pays(std::uint32_t maximum, std::size_t count) {
  return maximum / 4 <= count;
}

// Adds one to `counts[value_of(value)]` for each of `values` (any sized range), which `counts`
// must be large enough for.
template <typename Values, typename ValueOf>
void count_values(const Values& values, ValueOf value_of, std::span<std::uint64_t> counts) {
  for (const auto& value : values) {
    ++counts[value_of(value)];
  }
}

// The ranks of `size` values from the count of each value (`counts[v]`: how many are v).
template <std::size_t N>
[[nodiscard]] std::array<std::uint32_t, N> ranks_of_counts(
    std::span<const std::uint64_t> counts, std::size_t size,
    const std::array<std::size_t, N>& percentages) {
  std::array<std::uint32_t, N> ranks{};
  std::size_t found = 0;
  std::size_t seen = 0;
  for (std::uint32_t value = 0; found < N; ++value) {
    seen += counts[value];
    while (found < N && percentile_index(size, percentages[found]) < seen) {
      ranks[found++] = value;
    }
  }
  return ranks;
}

}  // namespace norv_profile::detail
