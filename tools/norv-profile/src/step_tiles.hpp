// The tiles of one step of a selection, each with its busy and waiting cycles as the balance of
// steps counts them (busy: the clipped durations of its exchange and compute samples of the step;
// waiting: of its synchronization and idle ones), the busiest first: what a page lists under a
// step it follows, to see how far behind the critical tile each of the others is.
#pragma once

#include <cstdint>
#include <vector>

#include <norv_profile/frontend/open_profile.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::cli {

struct StepTile {
  std::uint32_t physical_tile;
  std::uint64_t busy_cycles;
  std::uint64_t waiting_cycles;

  friend bool operator==(const StepTile&, const StepTile&) = default;
};

// The tiles with a sample of the step (`phase`, `epoch`) among those `selection` selects: by busy
// cycles descending, then tile ascending, so that the first is the step's critical tile.
[[nodiscard]] std::vector<StepTile> step_tiles(const frontend::OpenProfile& profile,
                                               Query selection, std::uint32_t phase,
                                               std::uint32_t epoch);

}  // namespace norv_profile::cli
