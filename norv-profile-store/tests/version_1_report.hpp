// The records of the version-1 store kept beside the tests (data/version-1.store), which the
// writer of version 1, before the block indexes, wrote from exactly this report. The report is
// small but has what a reader of old stores must still get right: a tile whose counter wraps
// 2^32, a tile without samples, overlapping samples, exchange data and metadata.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <norv_profile/records.hpp>

namespace norv_profile::store::testing {

inline ProfileReport version_1_report() {
  ProfileReport report{.clock_hz = 1330000000, .tiles = {}};
  const auto step = [](std::uint32_t phase, ProfileStepKind kind, std::string kernel) {
    return ProfileStep{
        .local_index = phase,
        .phase = phase,
        .epoch = phase % 2,
        .operation = "op/" + std::to_string(phase % 3),
        .kind = kind,
        .kernel = std::move(kernel),
        .metadata = {{.name = "block", .value = std::to_string(phase % 2)}},
        .exchange_activities = {},
        .exchange_event_cycles = 0,
    };
  };
  // Tile 5 starts just below 2^32 and runs across the wrap.
  TileProfile wrapping{.physical_tile = 5, .samples = {}};
  std::uint32_t cursor = 4294967000U;
  for (std::uint32_t i = 0; i < 12; ++i) {
    const std::uint32_t length = 40 + 13 * i;
    wrapping.samples.push_back({.step = step(i, static_cast<ProfileStepKind>(i % 4), "gemm"),
                                .start_cycle = cursor,
                                .end_cycle = cursor + length});
    cursor += length + (i % 3 == 0 ? 0 : 25);
  }
  wrapping.samples[4].step.exchange_event_cycles = 77;
  wrapping.samples[4].step.exchange_activities = {
      {.kind = ProfileExchangeActivityKind::Send, .start_cycle = 1, .end_cycle = 9},
      {.kind = ProfileExchangeActivityKind::Receive, .start_cycle = 4294967290U, .end_cycle = 3}};
  report.tiles.push_back(std::move(wrapping));
  report.tiles.push_back({.physical_tile = 2, .samples = {}});
  TileProfile later{.physical_tile = 7, .samples = {}};
  for (std::uint32_t i = 0; i < 9; ++i) {
    const std::uint32_t start = 4294967100U + 90 * i;
    // Every third sample starts before the one before it ends.
    const std::uint32_t end = start + (i % 3 == 2 ? 150 : 60);
    later.samples.push_back({.step = step(i, ProfileStepKind::Compute, i % 2 == 0 ? "add" : ""),
                             .start_cycle = start,
                             .end_cycle = end});
  }
  report.tiles.push_back(std::move(later));
  return report;
}

}  // namespace norv_profile::store::testing
