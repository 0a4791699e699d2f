// Placement of one sample on a query's cropped common timeline. Private to the query engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include <norv_package/profile.hpp>

namespace norv_profile::detail {

struct Placement {
  std::uint64_t offset;
  std::uint64_t end;
  std::uint32_t duration;  // end - offset; 0 for a sample that lies wholly inside the crop
};

// raw offsets are below 2^32 and raw ends below 2^33, so only the crop's saturation at 0 can
// ever apply; the other limits are kept because they are the stated arithmetic.
[[nodiscard]] inline Placement place(std::uint32_t start_cycle, std::uint32_t end_cycle,
                                     std::uint32_t shared_base, std::uint64_t crop) {
  const std::uint64_t raw_offset = static_cast<std::uint32_t>(start_cycle - shared_base);
  const std::uint64_t raw_end = raw_offset + static_cast<std::uint32_t>(end_cycle - start_cycle);
  const std::uint64_t offset = raw_offset > crop ? raw_offset - crop : 0;
  const std::uint64_t end = raw_end > crop ? raw_end - crop : 0;
  const std::uint64_t length = end > offset ? end - offset : 0;
  return {offset, end,
          static_cast<std::uint32_t>(
              std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max()))};
}

[[nodiscard]] inline Placement place(const norv_package::CycleSample& sample,
                                     std::uint32_t shared_base, std::uint64_t crop) {
  return place(sample.start_cycle, sample.end_cycle, shared_base, crop);
}

// The part of a placed sample inside the half-open window [from, to); its duration is 0 when the
// two do not overlap.
[[nodiscard]] inline Placement clip(const Placement& placed, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t offset = std::max(placed.offset, from);
  const std::uint64_t end = std::max(std::min(placed.offset + placed.duration, to), offset);
  return {offset, end, static_cast<std::uint32_t>(end - offset)};
}

}  // namespace norv_profile::detail
