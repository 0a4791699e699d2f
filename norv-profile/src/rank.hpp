// Order statistics shared by group summaries and calibration. Private.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace norv_profile::detail {

// Index of the lower nearest-rank percentile in an ascending list of `size` > 0 values.
[[nodiscard]] constexpr std::size_t percentile_index(std::size_t size, std::size_t percentage) {
  return (size - 1) * percentage / 100;
}

struct Ranks {
  std::uint32_t p50;
  std::uint32_t p95;
};

// The 50th and 95th lower nearest-rank percentiles of `values` (not empty) by selection instead
// of a full sort: the same elements a sorted list would give at the same indices. Reorders
// `values`. Linear on average.
[[nodiscard]] inline Ranks select_ranks(std::span<std::uint32_t> values) {
  const std::size_t i50 = percentile_index(values.size(), 50);
  const std::size_t i95 = percentile_index(values.size(), 95);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i50), values.end());
  // Everything past i50 is at least values[i50], so the 95th lies in that tail.
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(i50),
                   values.begin() + static_cast<std::ptrdiff_t>(i95), values.end());
  return {values[i50], values[i95]};
}

}  // namespace norv_profile::detail
