// Placement of one sample on a query's cropped common timeline. Private to the query engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <norv_package/profile.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::detail {

struct Placement {
  std::uint64_t offset;
  std::uint64_t end;
  std::uint32_t duration;  // end - offset; 0 for a sample that lies wholly inside the crop
};

// Raw offsets and ends are a sample's place before the crop: the distance of its start from the
// shared base modulo 2^32, and that plus its duration.
inline constexpr std::uint64_t kRawEndLimit = std::uint64_t{1} << 33;

[[nodiscard]] inline std::uint64_t cropped(std::uint64_t raw, std::uint64_t crop) {
  return raw > crop ? raw - crop : 0;
}

// raw offsets are below 2^32 and raw ends below 2^33, so only the crop's saturation at 0 can
// ever apply; the other limits are kept because they are the stated arithmetic.
[[nodiscard]] inline Placement place(std::uint32_t start_cycle, std::uint32_t end_cycle,
                                     std::uint32_t shared_base, std::uint64_t crop) {
  const std::uint64_t raw_offset = static_cast<std::uint32_t>(start_cycle - shared_base);
  const std::uint64_t raw_end = raw_offset + static_cast<std::uint32_t>(end_cycle - start_cycle);
  const std::uint64_t offset = cropped(raw_offset, crop);
  const std::uint64_t end = cropped(raw_end, crop);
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

/* What a query can select, by raw offsets (from the shared base, before the crop): only
 * samples that end after `from` and start before `to`. The inverse of `place` and `clip` above:
 * a sample with raw offset o and raw end e overlaps the cropped window [f, t) exactly when
 * o < t + crop and e > f + crop, and contains the point a exactly when it overlaps [a, a + 1);
 * with both, `from` may lie beyond `to`, for a sample that spans them. Bounds are held to
 * kRawEndLimit first, past every raw end, so that no sum wraps. Unset for a query with neither:
 * then every sample can be. */
struct Reach {
  std::uint64_t from;
  std::uint64_t to;
};

[[nodiscard]] inline std::optional<Reach> reach_of(const Query& asked, std::uint64_t crop) {
  if (!asked.window && !asked.at_offset) {
    return std::nullopt;
  }
  const auto raw = [&](std::uint64_t offset) { return std::min(offset, kRawEndLimit) + crop; };
  Reach reach{0, std::numeric_limits<std::uint64_t>::max()};
  if (asked.window) {
    reach = {raw(asked.window->from), raw(asked.window->to)};
  }
  if (asked.at_offset) {
    reach.from = std::max(reach.from, raw(*asked.at_offset));
    reach.to = std::min(reach.to, raw(*asked.at_offset) + 1);
  }
  return reach;
}

}  // namespace norv_profile::detail
