// The deterministic whole-run profile W(tiles, samples) that the benchmarks time and the
// command-line tool's `synth` writes: every kind of step, a counter wrap near each tile's entry,
// tiles that enter up to 8191 cycles apart, and "block" / "invocations" metadata.
#pragma once

#include <cstdint>

#include <norv_package/profile.hpp>

namespace norv_profile::workload {

inline constexpr std::uint64_t kWholeRunClockHz = 1330000000;

[[nodiscard]] norv_package::ProfileReport whole_run(std::uint32_t tiles, std::uint32_t samples);

// Tile `tile` of any W(tiles, samples) with tiles > `tile`: a tile depends on its own number
// only, so that a profile too large for memory can be made one tile at a time.
[[nodiscard]] norv_package::TileProfile whole_run_tile(std::uint32_t tile, std::uint32_t samples);

}  // namespace norv_profile::workload
