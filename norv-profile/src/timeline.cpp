#include <norv_profile/timeline.hpp>

#include <algorithm>
#include <cstdint>

namespace norv_profile {

std::uint32_t duration(const norv_package::CycleSample& sample) {
  return sample.end_cycle - sample.start_cycle;
}

std::uint32_t cycle_origin(const norv_package::ProfileReport& report) {
  const auto first = std::find_if(report.tiles.begin(), report.tiles.end(),
                                  [](const auto& tile) { return !tile.samples.empty(); });
  if (first == report.tiles.end()) {
    return 0;
  }
  const std::uint32_t reference = first->samples.front().start_cycle;
  // The reference contributes 0, so the minimum is never positive. A distance of exactly 2^31
  // reads as -2^31: of two entries that far apart, the non-reference one counts as earlier.
  std::int32_t minimum_delta = 0;
  for (const auto& tile : report.tiles) {
    if (!tile.samples.empty()) {
      const auto delta = static_cast<std::int32_t>(tile.samples.front().start_cycle - reference);
      minimum_delta = std::min(minimum_delta, delta);
    }
  }
  return reference + static_cast<std::uint32_t>(minimum_delta);
}

std::uint64_t initial_sample_entry_span(const norv_package::ProfileReport& report,
                                        std::uint32_t shared_base) {
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    if (!tile.samples.empty()) {
      const std::uint32_t distance = tile.samples.front().start_cycle - shared_base;
      span = std::max<std::uint64_t>(span, distance);
    }
  }
  return span;
}

}  // namespace norv_profile
