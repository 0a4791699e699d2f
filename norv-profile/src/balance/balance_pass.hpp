// The balance's pass over some tiles of either source, into a state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <norv_profile/columns.hpp>

#include "balance/balance_state.hpp"
#include "common/placement.hpp"
#include "query/pass.hpp"
#include "query/plan.hpp"

namespace norv_profile::detail {

// A state folds each tile into its steps once it has been read whole: the samples of a tile come
// together, so a sample of another tile closes the one before. The per-sample step is forced
// inline, as the query's is (see pass.hpp): left a call, the balance over columns took 10 % longer.
template <typename Source>
void read_tiles(const Source& source, const Plan& plan, TileRange tiles, BalanceState& state) {
  std::uint64_t profile_span_cycles = 0;  // the query's figure, not the balance's
  std::optional<std::uint32_t> open_tile;
  std::size_t open_position = 0;
  select_samples(
      source, plan, tiles, profile_span_cycles,
      [&](std::size_t position, std::uint32_t physical_tile, const auto& sample,
          const Placement& placed) __attribute__((always_inline)) {
        if (!open_tile || position != open_position) {
          if (open_tile) {
            state.end_tile(*open_tile);
          }
          open_tile = physical_tile;
          open_position = position;
        }
        state.add(sample.phase(), sample.epoch(), sample.kind(), placed.offset, placed.duration,
                  [&] { return sample.kernel(); });
      });
  if (open_tile) {
    state.end_tile(*open_tile);
  }
}

}  // namespace norv_profile::detail
