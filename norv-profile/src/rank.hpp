// Order statistics shared by group summaries and calibration. Private.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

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

}  // namespace norv_profile::detail
