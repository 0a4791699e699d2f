// The common timeline of a query: every tile's wrapping 32-bit counter readings placed as 64-bit
// offsets from one common cycle origin.
#pragma once

#include <cstdint>

#include <norv_profile/columns.hpp>
#include <norv_profile/records.hpp>

namespace norv_profile {

// (end_cycle - start_cycle) modulo 2^32: an end below the start is a counter wrap.
[[nodiscard]] std::uint32_t duration(const norv_package::CycleSample& sample);

// The earliest tile entry: the first sample of the first non-empty tile is the reference, and
// every tile's first start is read as a signed 32-bit distance from it. 0 for a report without
// samples.
[[nodiscard]] std::uint32_t cycle_origin(const norv_package::ProfileReport& report);
// The same from the tiles' `entry_cycle`, without reading the sample columns.
[[nodiscard]] std::uint32_t cycle_origin(const ProfileColumns& columns);

// The distance from `shared_base` to the latest tile entry, 0 for a report without samples.
[[nodiscard]] std::uint64_t initial_sample_entry_span(const norv_package::ProfileReport& report,
                                                      std::uint32_t shared_base);
[[nodiscard]] std::uint64_t initial_sample_entry_span(const ProfileColumns& columns,
                                                      std::uint32_t shared_base);

}  // namespace norv_profile
