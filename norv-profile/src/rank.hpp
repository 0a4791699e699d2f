// Order statistics shared by group summaries and calibration. Private.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace norv_profile::detail {

// Index of the lower nearest-rank percentile in an ascending list of `size` > 0 values.
[[nodiscard]] constexpr std::size_t percentile_index(std::size_t size, std::size_t percentage) {
  return (size - 1) * percentage / 100;
}

template <typename T>
struct Ranks {
  T p50;
  T p95;
};

// The 50th and 95th lower nearest-rank percentiles of `values` (not empty) under `less`, by
// selection instead of a full sort: the same elements a sorted list would hold at the same
// indices. Reorders `values`. Linear on average.
template <typename T, typename Less = std::less<>>
[[nodiscard]] Ranks<T> select_ranks(std::span<T> values, Less less = {}) {
  const std::size_t i50 = percentile_index(values.size(), 50);
  const std::size_t i95 = percentile_index(values.size(), 95);
  const auto at = [&](std::size_t index) {
    return values.begin() + static_cast<std::ptrdiff_t>(index);
  };
  std::nth_element(values.begin(), at(i50), values.end(), less);
  const T p50 = values[i50];
  // Everything past i50 is at least p50, so the 95th is selected from that tail alone, which
  // leaves p50 where it is.
  if (i95 > i50) {
    std::nth_element(at(i50 + 1), at(i95), values.end(), less);
  }
  return {p50, values[i95]};
}

// The same two ranks by counting, for values (any sized range) of at most `maximum`, as read by
// `value_of`: one pass counts each value,
// one walk over the counts finds the ranks. Linear and cheaper than selection when the values are
// small next to their number. `values` is left as it is; `counts` is resized and reused.
template <typename Values, typename ValueOf>
[[nodiscard]] Ranks<std::uint32_t> count_ranks(const Values& values, ValueOf value_of,
                                               std::uint32_t maximum,
                                               std::vector<std::uint64_t>& counts) {
  counts.assign(std::size_t{maximum} + 1, 0);
  for (const auto& value : values) {
    ++counts[value_of(value)];
  }
  const std::size_t i50 = percentile_index(values.size(), 50);
  const std::size_t i95 = percentile_index(values.size(), 95);
  Ranks<std::uint32_t> ranks{0, 0};
  std::size_t seen = 0;
  for (std::uint32_t value = 0;; ++value) {
    const std::size_t before = seen;
    seen += counts[value];
    if (before <= i50 && i50 < seen) {
      ranks.p50 = value;
    }
    if (i95 < seen) {
      ranks.p95 = value;
      return ranks;
    }
  }
}

}  // namespace norv_profile::detail
