// Counts the heap memory that this executable holds, so that a benchmark can report how much a
// call needed beyond what was already allocated. The count covers every allocation made through
// the global operator new, which this executable replaces; it is not thread-aware beyond being
// race-free, and is only meaningful around single-threaded calls. Around calls on several
// threads it is paused: the shared counters, written at every allocation of every thread, made
// such calls slower than they are.
#pragma once

#include <cstddef>

namespace norv_profile::bench {

// False where the executable cannot measure (no usable-size query on the platform's allocator)
// and while a pause is in force.
[[nodiscard]] bool allocation_meter_available();

/* While one made with `pause` lives, allocations and frees are not counted. A block allocated
 * before and freed during a pause (or the other way round) leaves the count of bytes held off by
 * its size; the peak after a reset is still right, since only its growth from the reset is
 * read. */
class AllocationMeterPause {
 public:
  explicit AllocationMeterPause(bool pause);
  ~AllocationMeterPause();
  AllocationMeterPause(const AllocationMeterPause&) = delete;
  AllocationMeterPause& operator=(const AllocationMeterPause&) = delete;

 private:
  bool pause_;
};

// Starts a new peak at the bytes currently held.
void reset_allocation_peak();

// The most bytes held at once since the last reset, minus those held at that reset.
[[nodiscard]] std::size_t allocation_peak_growth();

}  // namespace norv_profile::bench
