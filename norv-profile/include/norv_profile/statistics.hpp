// Numbers of a group summary and the order in which summaries are reported.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include <norv_profile/query.hpp>

namespace norv_profile {

// Length of the union of half-open [start, end) intervals given in any order; 0 when empty. An
// interval that ends before it starts covers nothing.
[[nodiscard]] std::uint64_t union_length(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals);

// Lower nearest rank of an ascending list: the element at (size - 1) * percentage / 100, rounded
// down; 0 for an empty list. A percentage above 100 gives the maximum, as 100 does.
[[nodiscard]] std::uint32_t percentile(std::span<const std::uint32_t> sorted,
                                       std::size_t percentage);

// cycles * 1000.0 / clock_hz in double precision; 0.0 at a zero clock.
[[nodiscard]] double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz);

// The key chosen by `sort_by` (descending for figures, ascending for names), then first_offset
// ascending, then name byte-wise: a total order over the groups of one result.
[[nodiscard]] std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                                  const GroupSummary& right);

}  // namespace norv_profile
