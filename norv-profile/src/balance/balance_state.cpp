/*
 * Turns the figures of single tiles into per-step balances and, at the end, into the report.
 * Closing a tile folds its figures straight into the steps when physical tile numbers are unique;
 * otherwise they are held back, because several report tiles may make up one physical tile.
 * Merging brings another state's steps, kernels and held figures over to this state's numbering.
 * Finishing first folds what is held, then derives totals, step rows, kernel rows and tile rows
 * from the same steps. Each tile must be closed before its state is merged or finished, since
 * neither looks at the figures of an open tile.
 */
#include "balance/balance_state.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace norv_profile::detail {

// Kernels are settled before the fold, which copies the chosen kernel into the step.
// `kernel_cycles_` has one entry per (step, kernel) of the tile, so the amounts compared are
// already complete sums.
void BalanceState::end_tile(std::uint32_t physical_tile) {
  if (tiles_unique_) {
    for (const KernelCycles& entry : kernel_cycles_) {
      TileStep& figures = tile_steps_[entry.step];
      if (heavier(entry.kernel, entry.cycles, figures)) {
        figures.kernel = entry.kernel;
        figures.kernel_cycles = entry.cycles;
      }
    }
    for (const std::uint32_t step : touched_) {
      fold(step, physical_tile, tile_steps_[step]);
    }
  } else {
    for (const std::uint32_t step : touched_) {
      held_.push_back({physical_tile, step, tile_steps_[step]});
    }
    // The heaviest kernel can't be chosen yet, as its cycles may be spread over report tiles. With
    // A 60 and B 50 in one part and B 40 in another, B wins with 90, though A leads the first
    // part.
    for (const KernelCycles& entry : kernel_cycles_) {
      held_kernel_cycles_.push_back({physical_tile, entry});
    }
  }
  // Only the flag is reset: `add` replaces the whole entry when it finds it unset, which also
  // drops the list head pointing into the entries cleared below.
  for (const std::uint32_t step : touched_) {
    tile_steps_[step].touched = false;
  }
  touched_.clear();
  kernel_cycles_.clear();
}

// Presents one tile as a step of its own, so that `StepState::merge` alone decides critical and
// second tile. A lone tile has no runner-up, hence 0: in a step of one tile, its whole busy time
// counts as excess.
void BalanceState::fold(std::uint32_t step, std::uint32_t physical_tile, const TileStep& figures) {
  StepState& into = steps_[step];
  into.merge({
      .phase = into.phase,
      .epoch = into.epoch,
      .tile_count = 1,
      .first_offset = figures.first_offset,
      .end = figures.end,
      .busy_cycles = figures.busy_cycles,
      .waiting_cycles = figures.waiting_cycles,
      .critical_tile = physical_tile,
      .critical_busy_cycles = figures.busy_cycles,
      .second_busy_cycles = 0,
      .critical_kernel = figures.kernel,
  });
}

// Step and kernel indices mean something only within their own state, so both are translated
// before anything is added. Kernels come first because the steps refer to them.
void BalanceState::merge(const BalanceState& other) {
  std::vector<std::uint32_t> kernels(other.kernel_names_.size());
  for (std::size_t kernel = 0; kernel < kernels.size(); ++kernel) {
    kernels[kernel] = kernel_of(other.kernel_names_[kernel]);
  }
  // The marker for no kernel is not a position in `kernels` and has to pass through unchanged.
  const auto kernel_here = [&](std::uint32_t kernel) {
    return kernel == kNoKernelIndex ? kNoKernelIndex : kernels[kernel];
  };
  std::vector<std::uint32_t> steps(other.steps_.size());
  for (std::size_t step = 0; step < steps.size(); ++step) {
    const StepState& theirs = other.steps_[step];
    // A step new to this state is created with no tiles, and the merge then takes over the
    // translated figures whole. A step whose tiles are all still held has no tiles either and adds
    // nothing, but it still needs its number for the held entries below.
    steps[step] = step_of(std::uint64_t{theirs.phase} << 32 | theirs.epoch);
    StepState translated = theirs;
    translated.critical_kernel = kernel_here(theirs.critical_kernel);
    steps_[steps[step]].merge(translated);
  }
  for (HeldTileStep held : other.held_) {
    held.step = steps[held.step];
    held.figures.kernel = kernel_here(held.figures.kernel);
    held_.push_back(held);
  }
  for (HeldKernelCycles held : other.held_kernel_cycles_) {
    held.cycles.step = steps[held.cycles.step];
    held.cycles.kernel = kernels[held.cycles.kernel];
    held_kernel_cycles_.push_back(held);
  }
}

// Joins the held figures of report tiles that share a physical number, then folds each physical
// tile into its steps as a tile read whole would have been.
void BalanceState::fold_held() {
  // Parts of the same step and tile may land in any order, since they are joined by minimum,
  // maximum and sum only.
  std::sort(held_.begin(), held_.end(), [](const HeldTileStep& left, const HeldTileStep& right) {
    return std::tie(left.step, left.physical_tile) < std::tie(right.step, right.physical_tile);
  });
  // Step and tile lead here too, so one forward walk over both lists pairs them up; `next_kernel`
  // never moves back.
  std::sort(held_kernel_cycles_.begin(), held_kernel_cycles_.end(),
            [](const HeldKernelCycles& left, const HeldKernelCycles& right) {
              return std::tie(left.cycles.step, left.physical_tile, left.cycles.kernel) <
                     std::tie(right.cycles.step, right.physical_tile, right.cycles.kernel);
            });
  std::size_t next_kernel = 0;
  for (std::size_t first = 0; first < held_.size();) {
    const std::uint32_t step = held_[first].step;
    const std::uint32_t tile = held_[first].physical_tile;
    TileStep figures;
    std::size_t last = first;
    for (; last < held_.size() && held_[last].step == step && held_[last].physical_tile == tile;
         ++last) {
      const TileStep& part = held_[last].figures;
      figures.first_offset = std::min(figures.first_offset, part.first_offset);
      figures.end = std::max(figures.end, part.end);
      figures.busy_cycles += part.busy_cycles;
      figures.waiting_cycles += part.waiting_cycles;
    }
    // The kernel cycles sorted alike: those of this (step, tile), a kernel's entries together.
    const auto before = [&](const HeldKernelCycles& held) {
      return std::tie(held.cycles.step, held.physical_tile) < std::tie(step, tile);
    };
    while (next_kernel < held_kernel_cycles_.size() && before(held_kernel_cycles_[next_kernel])) {
      ++next_kernel;
    }
    while (next_kernel < held_kernel_cycles_.size() &&
           held_kernel_cycles_[next_kernel].cycles.step == step &&
           held_kernel_cycles_[next_kernel].physical_tile == tile) {
      const std::uint32_t kernel = held_kernel_cycles_[next_kernel].cycles.kernel;
      std::uint64_t cycles = 0;
      for (; next_kernel < held_kernel_cycles_.size() &&
             held_kernel_cycles_[next_kernel].cycles.step == step &&
             held_kernel_cycles_[next_kernel].physical_tile == tile &&
             held_kernel_cycles_[next_kernel].cycles.kernel == kernel;
           ++next_kernel) {
        // A kernel's parts are summed before it is compared, so its weight is that of the whole
        // physical tile.
        cycles += held_kernel_cycles_[next_kernel].cycles.cycles;
      }
      if (heavier(kernel, cycles, figures)) {
        figures.kernel = kernel;
        figures.kernel_cycles = cycles;
      }
    }
    // One fold per physical tile, however many report tiles it had, so `tile_count` counts it
    // once.
    fold(step, tile, figures);
    first = last;
  }
  held_.clear();
  held_kernel_cycles_.clear();
}

// Limits shorten only the three lists; the totals and `step_count` cover every step.
BalanceReport BalanceState::finish(std::uint64_t clock_hz, const BalanceLimits& limits) {
  fold_held();
  BalanceReport report{.clock_hz = clock_hz,
                       .step_count = steps_.size(),
                       .span_cycles = 0,
                       .busy_cycles = 0,
                       .waiting_cycles = 0,
                       .lost_tile_cycles = 0,
                       .excess_cycles = 0,
                       .steps = {},
                       .kernels = {},
                       .tiles = {}};
  // Unsigned arithmetic wraps, so the product may pass 2^64 on the way: the difference is exact
  // whenever it fits, which it does, being a sum of per-tile differences.
  const auto lost_of = [](const StepState& step) {
    // Tiles busy for 100, 80 and 60 cycles lose 3 * 100 - 240 = 60, which is 0 + 20 + 40 spent
    // below the critical tile.
    return step.tile_count * step.critical_busy_cycles - step.busy_cycles;
  };
  const auto excess_of = [](const StepState& step) {
    // For the same tiles this is 100 - 80 = 20, and 0 when two tiles tie for the lead. The second
    // never exceeds the critical figure, so nothing wraps.
    return step.critical_busy_cycles - step.second_busy_cycles;
  };

  struct KernelRow {
    std::size_t critical_steps = 0;
    std::uint64_t excess_cycles = 0;
    std::uint64_t lost_tile_cycles = 0;
  };
  std::vector<KernelRow> kernel_rows(kernel_names_.size());
  std::vector<std::pair<std::uint32_t, std::uint64_t>> critical_tiles;  // tile, excess
  critical_tiles.reserve(steps_.size());
  for (const StepState& step : steps_) {
    // Spans are added step by step, so cycles in which steps overlap count once for each of them.
    report.span_cycles += step.end - step.first_offset;
    report.busy_cycles += step.busy_cycles;
    report.waiting_cycles += step.waiting_cycles;
    report.lost_tile_cycles += lost_of(step);
    report.excess_cycles += excess_of(step);
    // A critical tile without compute samples names no kernel; its step still counts in the totals
    // and for its tile.
    if (step.critical_kernel != kNoKernelIndex) {
      KernelRow& row = kernel_rows[step.critical_kernel];
      ++row.critical_steps;
      row.excess_cycles += excess_of(step);
      row.lost_tile_cycles += lost_of(step);
    }
    critical_tiles.emplace_back(step.critical_tile, excess_of(step));
  }

  std::vector<const StepState*> order;
  order.reserve(steps_.size());
  for (const StepState& step : steps_) {
    order.push_back(&step);
  }
  // The spans are swapped between the sides to put the longest first, while phase and epoch
  // ascend. No two steps share both, so ties can't depend on the order of arrival.
  const auto longer = [](const StepState* left, const StepState* right) {
    const std::uint64_t left_span = left->end - left->first_offset;
    const std::uint64_t right_span = right->end - right->first_offset;
    return std::tie(right_span, left->phase, left->epoch) <
           std::tie(left_span, right->phase, right->epoch);
  };
  const std::size_t kept_steps = std::min(limits.steps, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept_steps),
                    order.end(), longer);
  report.steps.reserve(kept_steps);
  for (std::size_t at = 0; at < kept_steps; ++at) {
    const StepState& step = *order[at];
    // The mean divides by a count of at least 1: a step is numbered only when a sample or a merge
    // brings it, and its tile has been folded by now.
    report.steps.push_back({
        .phase = step.phase,
        .epoch = step.epoch,
        .tile_count = step.tile_count,
        .first_offset = step.first_offset,
        .span_cycles = step.end - step.first_offset,
        .critical_tile = step.critical_tile,
        .critical_busy_cycles = step.critical_busy_cycles,
        .second_busy_cycles = step.second_busy_cycles,
        .mean_busy_cycles =
            static_cast<double>(step.busy_cycles) / static_cast<double>(step.tile_count),
        .waiting_cycles = step.waiting_cycles,
        .lost_tile_cycles = lost_of(step),
        .critical_kernel = step.critical_kernel == kNoKernelIndex
                               ? std::nullopt
                               : std::optional<std::string>(kernel_names_[step.critical_kernel]),
    });
  }

  for (std::size_t kernel = 0; kernel < kernel_rows.size(); ++kernel) {
    const KernelRow& row = kernel_rows[kernel];
    // Names are kept for every kernel met, including those that were never the heaviest on a
    // critical tile.
    if (row.critical_steps != 0) {
      // The text is copied because the names are views into the source, which the report may
      // outlive.
      report.kernels.push_back({std::string(kernel_names_[kernel]), row.critical_steps,
                                row.excess_cycles, row.lost_tile_cycles});
    }
  }
  std::sort(report.kernels.begin(), report.kernels.end(),
            [](const KernelBalance& left, const KernelBalance& right) {
              return std::tie(right.excess_cycles, right.lost_tile_cycles, left.kernel) <
                     std::tie(left.excess_cycles, left.lost_tile_cycles, right.kernel);
            });
  // Cut after sorting, so the leading rows stay; the minimum keeps a large limit from padding the
  // list with empty rows.
  report.kernels.resize(std::min(limits.kernels, report.kernels.size()));

  // Sorting brings a tile's entries together, so comparing with the last row is enough. (3, 20),
  // (7, 5), (3, 0) becomes tile 3 with 2 steps and 20 excess cycles, then tile 7 with 1 and 5.
  std::sort(critical_tiles.begin(), critical_tiles.end());
  for (const auto& [tile, excess] : critical_tiles) {
    if (report.tiles.empty() || report.tiles.back().physical_tile != tile) {
      report.tiles.push_back({tile, 0, 0});
    }
    ++report.tiles.back().critical_steps;
    report.tiles.back().excess_cycles += excess;
  }
  // Unlike kernels, tiles rank by how often they were critical, and by excess only among equals.
  std::sort(report.tiles.begin(), report.tiles.end(),
            [](const TileBalance& left, const TileBalance& right) {
              return std::tie(right.critical_steps, right.excess_cycles, left.physical_tile) <
                     std::tie(left.critical_steps, left.excess_cycles, right.physical_tile);
            });
  report.tiles.resize(std::min(limits.tiles, report.tiles.size()));
  return report;
}

}  // namespace norv_profile::detail
