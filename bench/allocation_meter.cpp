#include "allocation_meter.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace norv_profile::bench {
namespace {

// Signed, since a pause can leave the count of bytes held below what the allocator holds.
std::atomic<std::ptrdiff_t> held{0};
std::atomic<std::ptrdiff_t> peak{0};
std::atomic<std::ptrdiff_t> base{0};
std::atomic<bool> paused{false};

}  // namespace

#if defined(__GLIBC__)

namespace {

// The allocator's usable size is known at both ends of an allocation, so frees need no header
// and unsized deletes count the same bytes as their news.
void* counted_allocation(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) {
    throw std::bad_alloc();
  }
  if (paused.load(std::memory_order_relaxed)) {
    return pointer;
  }
  const auto size_held = static_cast<std::ptrdiff_t>(malloc_usable_size(pointer));
  const std::ptrdiff_t now = held.fetch_add(size_held, std::memory_order_relaxed) + size_held;
  std::ptrdiff_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return pointer;
}

void counted_free(void* pointer) noexcept {
  if (pointer != nullptr) {
    if (!paused.load(std::memory_order_relaxed)) {
      held.fetch_sub(static_cast<std::ptrdiff_t>(malloc_usable_size(pointer)),
                     std::memory_order_relaxed);
    }
    std::free(pointer);
  }
}

}  // namespace

bool allocation_meter_available() {
  return !paused.load(std::memory_order_relaxed);
}

#else

bool allocation_meter_available() {
  return false;
}

#endif

AllocationMeterPause::AllocationMeterPause(bool pause) : pause_(pause) {
  if (pause_) {
    paused.store(true, std::memory_order_relaxed);
  }
}

AllocationMeterPause::~AllocationMeterPause() {
  if (pause_) {
    paused.store(false, std::memory_order_relaxed);
  }
}

void reset_allocation_peak() {
  const std::ptrdiff_t now = held.load(std::memory_order_relaxed);
  base.store(now, std::memory_order_relaxed);
  peak.store(now, std::memory_order_relaxed);
}

std::size_t allocation_peak_growth() {
  return static_cast<std::size_t>(peak.load(std::memory_order_relaxed) -
                                  base.load(std::memory_order_relaxed));
}

}  // namespace norv_profile::bench

#if defined(__GLIBC__)

// The replaceable forms that the library and the standard library use; the array and nothrow
// forms default to these. Over-aligned allocations are left to the default and not counted.
void* operator new(std::size_t size) {
  return norv_profile::bench::counted_allocation(size);
}
void* operator new[](std::size_t size) {
  return norv_profile::bench::counted_allocation(size);
}
void operator delete(void* pointer) noexcept {
  norv_profile::bench::counted_free(pointer);
}
void operator delete[](void* pointer) noexcept {
  norv_profile::bench::counted_free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  norv_profile::bench::counted_free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  norv_profile::bench::counted_free(pointer);
}

#endif
