// The balance of every step across tiles: a step (one execution of a phase) lasts as long as its
// busiest tile, while the others wait at its synchronization. Which tile sets each step, running
// which kernel, and how many cycles the others lose waiting for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

namespace norv_profile {

// One step, a (phase, epoch) pair. A tile's busy cycles in the step are the clipped durations of
// its selected exchange and compute samples; its waiting cycles those of its synchronization and
// idle samples.
struct StepBalance {
  std::uint32_t phase;
  std::uint32_t epoch;
  std::size_t tile_count;       // distinct physical tiles with a selected sample of the step
  std::uint64_t first_offset;   // least offset of the step's selected samples
  std::uint64_t span_cycles;    // greatest (offset + clipped duration) - first_offset
  std::uint32_t critical_tile;  // the tile with the most busy cycles; ties: lowest number
  std::uint64_t critical_busy_cycles;
  std::uint64_t second_busy_cycles;  // most busy cycles of any other tile; 0 with one tile
  double mean_busy_cycles;           // double(sum of busy) / double(tile_count)
  std::uint64_t waiting_cycles;      // synchronization + idle cycles of all its tiles
  std::uint64_t lost_tile_cycles;    // sum over its tiles of (critical_busy_cycles - busy)
  // The kernel of the critical tile's compute samples whose durations sum highest, named as a
  // kernel grouping names it; ties: the smallest name. Unset without such a sample.
  std::optional<std::string> critical_kernel;

  friend bool operator==(const StepBalance&, const StepBalance&) = default;
};

// The steps whose critical tile ran mostly `kernel`.
struct KernelBalance {
  std::string kernel;
  std::size_t critical_steps;
  std::uint64_t excess_cycles;  // summed critical_busy_cycles - second_busy_cycles
  std::uint64_t lost_tile_cycles;

  friend bool operator==(const KernelBalance&, const KernelBalance&) = default;
};

// The steps that `physical_tile` set.
struct TileBalance {
  std::uint32_t physical_tile;
  std::size_t critical_steps;
  std::uint64_t excess_cycles;

  friend bool operator==(const TileBalance&, const TileBalance&) = default;
};

struct BalanceReport {
  std::uint64_t clock_hz;
  std::size_t step_count;
  // Sums over every step (before any cut); busy and waiting over every tile of every step.
  std::uint64_t span_cycles, busy_cycles, waiting_cycles, lost_tile_cycles, excess_cycles;
  // By span_cycles descending, then phase, then epoch.
  std::vector<StepBalance> steps;
  // One row per critical kernel; by excess_cycles descending, then lost_tile_cycles descending,
  // then kernel.
  std::vector<KernelBalance> kernels;
  // One row per critical tile; by critical_steps descending, then excess_cycles descending, then
  // tile number.
  std::vector<TileBalance> tiles;

  friend bool operator==(const BalanceReport&, const BalanceReport&) = default;
};

// How many rows of each list a report keeps; the sums cover every step whatever they are.
struct BalanceLimits {
  std::size_t steps = 20;
  std::size_t kernels = 20;
  std::size_t tiles = 20;
};

/* The balance of the steps of exactly the samples `query(report, selection)` selects, placed and
 * clipped as it places them; the grouping, the order, the limits and the histogram of `selection`
 * do not apply. Pure, like `query`. Throws std::invalid_argument, before reading the report, when
 * the window is empty. */
[[nodiscard]] BalanceReport balance(const norv_package::ProfileReport& report,
                                    const Query& selection, BalanceLimits limits = {});

// The same answer read from columns in place.
[[nodiscard]] BalanceReport balance(const ProfileColumns& columns, const Query& selection,
                                    BalanceLimits limits = {});

/* The same answer again, the parts of the tiles run on up to `threads` threads (0 counts as 1):
 * equal whatever the partition and the number of threads. The parts must follow each other from
 * tile 0 to the last tile; some may be empty. Throws std::invalid_argument, before reading the
 * columns, when they do not, or for an empty window. */
[[nodiscard]] BalanceReport balance(const ProfileColumns& columns, const Query& selection,
                                    BalanceLimits limits, std::span<const TileRange> parts,
                                    std::size_t threads);

}  // namespace norv_profile
