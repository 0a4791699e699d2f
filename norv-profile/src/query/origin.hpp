// Where a query's group offsets are counted from.
#pragma once

#include <cstdint>

#include <norv_profile/query.hpp>

namespace norv_profile::detail {

/* The window's start, or the timeline's. A sample starts below 2^32 on the timeline, so a clipped
 * sample starts below 2^32 after the window's start: either at it, or at its own start, no later
 * than the window's. That keeps relative offsets within what packed spans hold. */
struct Origin {
  std::uint64_t offset;

  explicit Origin(const Query& asked) : offset(asked.window ? asked.window->from : 0) {}
  [[nodiscard]] std::uint64_t relative(std::uint64_t timeline_offset) const {
    return timeline_offset - offset;
  }
  [[nodiscard]] std::uint64_t absolute(std::uint64_t relative_offset) const {
    return relative_offset + offset;
  }
};

}  // namespace norv_profile::detail
