/*
 * Sums, per physical tile, the busy and waiting cycles of the samples belonging to one phase and
 * epoch. The walk over the selection yields one entry per tile visited; sorting by tile number
 * then brings entries of the same tile together so they can be merged, and a last sort ranks the
 * merged tiles.
 */
#include "step_tiles.hpp"

#include <algorithm>
#include <utility>

#include <norv_profile/frontend/analyses.hpp>

namespace norv_profile::cli {

std::vector<StepTile> step_tiles(const frontend::OpenProfile& profile, Query selection,
                                 std::uint32_t phase, std::uint32_t epoch) {
  // Only the step's phase need be walked: the selection's phases, if any, must hold it.
  if (!selection.phases.empty() && !selection.phases.contains(phase)) {
    return {};
  }
  // Overwrites the by-value copy only, so the caller's query keeps its phases. The epoch is not
  // narrowed here, hence the test on each sample below.
  selection.phases = {phase};
  std::vector<StepTile> tiles;
  frontend::for_each_selected_sample(
      profile, selection,
      [&](const TileSelection& tile, std::span<const frontend::SelectedStep> steps) {
        StepTile sums{.physical_tile = tile.physical_tile, .busy_cycles = 0, .waiting_cycles = 0};
        bool met = false;
        for (std::size_t i = 0; i < steps.size(); ++i) {
          if (steps[i].phase != phase || steps[i].epoch != epoch) {
            continue;
          }
          // Set apart from the sums, so that a tile whose samples of the step add up to zero
          // cycles is still listed.
          met = true;
          const bool busy = steps[i].kind == ProfileStepKind::Compute ||
                            steps[i].kind == ProfileStepKind::Exchange;
          (busy ? sums.busy_cycles : sums.waiting_cycles) += tile.samples[i].duration;
        }
        if (met) {
          tiles.push_back(sums);
        }
      });
  // A physical tile may have more than one entry in a profile: the step counts it once.
  std::stable_sort(tiles.begin(), tiles.end(), [](const StepTile& a, const StepTile& b) {
    return a.physical_tile < b.physical_tile;
  });
  std::vector<StepTile> merged;
  for (const StepTile& tile : tiles) {
    // Comparing with the last entry alone is enough because equal tiles are adjacent: entries (10,
    // 2) and (5, 1) of tile 4 become (15, 3).
    if (!merged.empty() && merged.back().physical_tile == tile.physical_tile) {
      merged.back().busy_cycles += tile.busy_cycles;
      merged.back().waiting_cycles += tile.waiting_cycles;
    } else {
      merged.push_back(tile);
    }
  }
  tiles = std::move(merged);
  std::sort(tiles.begin(), tiles.end(), [](const StepTile& a, const StepTile& b) {
    return a.busy_cycles != b.busy_cycles ? a.busy_cycles > b.busy_cycles
                                          : a.physical_tile < b.physical_tile;
  });
  return tiles;
}

}  // namespace norv_profile::cli
