// Counts the heap memory that this executable holds, so that a benchmark can report how much a
// call needed beyond what was already allocated. The count covers every allocation made through
// the global operator new, which this executable replaces; it is not thread-aware beyond being
// race-free, and is only meaningful around single-threaded calls.
#pragma once

#include <cstddef>

namespace norv_profile::bench {

// False where the executable cannot measure (no usable-size query on the platform's allocator).
[[nodiscard]] bool allocation_meter_available();

// Starts a new peak at the bytes currently held.
void reset_allocation_peak();

// The most bytes held at once since the last reset, minus those held at that reset.
[[nodiscard]] std::size_t allocation_peak_growth();

}  // namespace norv_profile::bench
