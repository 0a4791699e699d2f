/*
 * Sorts indices of the spans by start, then walks them with a cursor that moves to the end of each
 * span laid, so that no span can begin before the previous one has ended.
 */
#include "trace_layout.hpp"

#include <algorithm>
#include <numeric>

namespace norv_profile::cli {

std::uint64_t lay_out_in_sequence(std::span<const CycleSpan> wanted, std::uint64_t floor,
                                  std::uint64_t ceiling, std::vector<std::uint32_t>& order,
                                  std::vector<CycleSpan>& shown) {
  order.resize(wanted.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  const auto by_start = [&](std::uint32_t left, std::uint32_t right) {
    return wanted[left].start < wanted[right].start;
  };
  // Samples come in order almost always; sorting is for the profiles where they do not.
  if (!std::is_sorted(order.begin(), order.end(), by_start)) {
    std::stable_sort(order.begin(), order.end(), by_start);
  }
  shown.resize(wanted.size());
  std::uint64_t cursor = floor;
  for (const std::uint32_t index : order) {
    const CycleSpan span = wanted[index];
    // The upper bound is at least `cursor` because std::clamp needs ordered bounds, even when
    // `floor` lies above `ceiling`. With the cursor at 10, {5, 20} becomes {10, 20}; with it at
    // 30, {30, 30}.
    const std::uint64_t start = std::clamp(span.start, cursor, std::max(cursor, ceiling));
    const std::uint64_t end = std::clamp(span.end, start, std::max(start, ceiling));
    shown[index] = {start, end};
    cursor = end;
  }
  return cursor;
}

}  // namespace norv_profile::cli
