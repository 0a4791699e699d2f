#include <norv_profile/timeline.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace norv_profile {
namespace {

// The rules below read each non-empty tile's first start only, which records hold in their first
// sample and columns in `entry_cycle`: the two forms call them with their own reading.
template <typename Tiles, typename Entry>
std::uint32_t origin_of(const Tiles& tiles, Entry entry) {
  const auto first = std::find_if(tiles.begin(), tiles.end(),
                                  [&](const auto& tile) { return entry(tile).has_value(); });
  if (first == tiles.end()) {
    return 0;
  }
  const std::uint32_t reference = *entry(*first);
  // The reference contributes 0, so the minimum is never positive. A distance of exactly 2^31
  // reads as -2^31: of two entries that far apart, the non-reference one counts as earlier.
  std::int32_t minimum_delta = 0;
  for (const auto& tile : tiles) {
    if (const auto start = entry(tile)) {
      const auto delta = static_cast<std::int32_t>(*start - reference);
      minimum_delta = std::min(minimum_delta, delta);
    }
  }
  return reference + static_cast<std::uint32_t>(minimum_delta);
}

template <typename Tiles, typename Entry>
std::uint64_t entry_span_of(const Tiles& tiles, Entry entry, std::uint32_t shared_base) {
  std::uint64_t span = 0;
  for (const auto& tile : tiles) {
    if (const auto start = entry(tile)) {
      const std::uint32_t distance = *start - shared_base;
      span = std::max<std::uint64_t>(span, distance);
    }
  }
  return span;
}

std::optional<std::uint32_t> record_entry(const TileProfile& tile) {
  return tile.samples.empty() ? std::nullopt : std::optional(tile.samples.front().start_cycle);
}

std::optional<std::uint32_t> column_entry(const TileColumns& tile) {
  return tile.sample_count == 0 ? std::nullopt : std::optional(tile.entry_cycle);
}

}  // namespace

std::uint32_t duration(const norv_package::CycleSample& sample) {
  return sample.end_cycle - sample.start_cycle;
}

std::uint32_t cycle_origin(const norv_package::ProfileReport& report) {
  return origin_of(report.tiles, record_entry);
}

std::uint32_t cycle_origin(const ProfileColumns& columns) {
  return origin_of(columns.tiles, column_entry);
}

std::uint64_t initial_sample_entry_span(const norv_package::ProfileReport& report,
                                        std::uint32_t shared_base) {
  return entry_span_of(report.tiles, record_entry, shared_base);
}

std::uint64_t initial_sample_entry_span(const ProfileColumns& columns, std::uint32_t shared_base) {
  return entry_span_of(columns.tiles, column_entry, shared_base);
}

}  // namespace norv_profile
