// The balance of the steps of the tiles a pass has read so far. A tile's samples arrive together,
// so each step folds in one tile at a time and keeps a few figures, whatever its number of tiles.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <norv_profile/balance.hpp>
#include <norv_profile/records.hpp>

#include "common/flat_hash.hpp"
#include "query/distinct_phases.hpp"
#include "rules/group_identity.hpp"

namespace norv_profile::detail {

inline constexpr std::uint32_t kNoKernelIndex = std::numeric_limits<std::uint32_t>::max();

// Whether a tile with `busy` cycles sets a step before the tile `other_tile` with `other_busy`.
[[nodiscard]] inline bool sets_step_before(std::uint64_t busy, std::uint32_t tile,
                                           std::uint64_t other_busy, std::uint32_t other_tile) {
  return busy > other_busy || (busy == other_busy && tile < other_tile);
}

// One step's figures over the tiles folded into it so far.
struct StepState {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::size_t tile_count = 0;
  std::uint64_t first_offset = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t end = 0;
  std::uint64_t busy_cycles = 0;
  std::uint64_t waiting_cycles = 0;
  std::uint32_t critical_tile = 0;
  std::uint64_t critical_busy_cycles = 0;
  std::uint64_t second_busy_cycles = 0;
  std::uint32_t critical_kernel = kNoKernelIndex;  // into the state's kernel names

  // Adds `other`, the figures of other tiles of the same step. The critical tile of both is the
  // one that sets the step before the other; the loser's figure is a candidate for the second.
  void merge(const StepState& other) {
    if (other.tile_count == 0) {
      return;
    }
    if (tile_count == 0) {
      *this = other;
      return;
    }
    tile_count += other.tile_count;
    first_offset = std::min(first_offset, other.first_offset);
    end = std::max(end, other.end);
    busy_cycles += other.busy_cycles;
    waiting_cycles += other.waiting_cycles;
    if (sets_step_before(other.critical_busy_cycles, other.critical_tile, critical_busy_cycles,
                         critical_tile)) {
      second_busy_cycles =
          std::max({critical_busy_cycles, second_busy_cycles, other.second_busy_cycles});
      critical_tile = other.critical_tile;
      critical_busy_cycles = other.critical_busy_cycles;
      critical_kernel = other.critical_kernel;
    } else {
      second_busy_cycles =
          std::max({second_busy_cycles, other.critical_busy_cycles, other.second_busy_cycles});
    }
  }
};

inline constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();

// One tile's figures in one step.
struct TileStep {
  std::uint64_t first_offset = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t end = 0;
  std::uint64_t busy_cycles = 0;
  std::uint64_t waiting_cycles = 0;
  std::uint32_t kernel = kNoKernelIndex;  // the heaviest kernel so far
  std::uint64_t kernel_cycles = 0;
  std::uint32_t first_kernel_cycles = kNoEntry;  // its list of KernelCycles, in the tile's entries
  bool touched = false;                          // by the tile being read
};

// The compute cycles of one kernel on one tile in one step; the entries of a step are a list.
struct KernelCycles {
  std::uint32_t step;
  std::uint32_t kernel;
  std::uint64_t cycles;
  std::uint32_t next = kNoEntry;
};

// A tile's figures in a step, kept whole until every report tile of its number has been read:
// only when physical tile numbers repeat.
struct HeldTileStep {
  std::uint32_t physical_tile;
  std::uint32_t step;
  TileStep figures;
};
struct HeldKernelCycles {
  std::uint32_t physical_tile;
  KernelCycles cycles;
};

/* A pass calls `add` for every selected sample of a tile, then `end_tile`; states of disjoint
 * tiles `merge` in any order into the same answer, since every list of the report is put in a
 * total order by its figures and texts, never by the order of arrival. Kernels are named by views
 * into the source, which must outlive the state. */
class alignas(64) BalanceState {
 public:
  // `tiles_unique`: no two report tiles share a physical number, so that each tile can be folded
  // in as soon as it has been read.
  explicit BalanceState(bool tiles_unique) : tiles_unique_(tiles_unique) {}

  // One selected sample of the tile being read, placed and clipped; `kernel_text()` gives the
  // text of its kernel and is called for compute samples only.
  template <typename KernelText>
  [[gnu::always_inline]] void add(std::uint32_t phase, std::uint32_t epoch, ProfileStepKind kind,
                                  std::uint64_t offset, std::uint32_t duration,
                                  KernelText kernel_text) {
    const std::uint32_t step = step_of(std::uint64_t{phase} << 32 | epoch);
    TileStep& figures = tile_steps_[step];
    if (!figures.touched) {
      figures = TileStep{.touched = true};
      touched_.push_back(step);
    }
    figures.first_offset = std::min(figures.first_offset, offset);
    figures.end = std::max(figures.end, offset + duration);
    switch (kind) {
      case ProfileStepKind::Compute:
        add_kernel_cycles(step, figures, kernel_of(kernel_text()), duration);
        [[fallthrough]];
      case ProfileStepKind::Exchange:
        figures.busy_cycles += duration;
        break;
      case ProfileStepKind::Synchronization:
      case ProfileStepKind::Idle:
        figures.waiting_cycles += duration;
        break;
    }
  }

  // Closes the tile that the samples since the last call came from.
  void end_tile(std::uint32_t physical_tile);

  // Adds the steps of `other`, read from other tiles.
  void merge(const BalanceState& other);

  [[nodiscard]] BalanceReport finish(std::uint64_t clock_hz, const BalanceLimits& limits);

 private:
  // Steps are numbered as the query numbers (phase, epoch) pairs: mostly two loads from a table
  // of rows, where a hashed index scattered consecutive steps over a table that outgrew the
  // caches (a fifth of the pass at 16,384 steps).
  [[gnu::always_inline]] std::uint32_t step_of(std::uint64_t pair) {
    const std::uint32_t step = step_numbers_.of(pair);
    if (step == steps_.size()) {
      steps_.push_back({.phase = static_cast<std::uint32_t>(pair >> 32),
                        .epoch = static_cast<std::uint32_t>(pair)});
      tile_steps_.emplace_back();
    }
    return step;
  }

  // The index of a kernel's name; the empty kernel shares "(no kernel)" with its literal text.
  [[gnu::always_inline]] std::uint32_t kernel_of(std::string_view text) {
    const std::string_view name = kernel_identity(text).text;
    if (last_kernel_ == kNoKernelIndex || !same_key(name, last_kernel_name_)) {
      bool inserted = false;
      last_kernel_ = kernel_index_.find_or_insert(
          name, static_cast<std::uint32_t>(kernel_names_.size()), inserted);
      if (inserted) {
        kernel_names_.push_back(name);
      }
      last_kernel_name_ = name;
    }
    return last_kernel_;
  }

  // A tile runs few kernels in a step, so its entries are found by walking the step's list.
  [[gnu::always_inline]] void add_kernel_cycles(std::uint32_t step, TileStep& figures,
                                                std::uint32_t kernel, std::uint32_t duration) {
    const std::uint64_t key = std::uint64_t{step} << 32 | kernel;
    if (key != last_kernel_cycles_key_ || kernel_cycles_.empty()) {
      std::uint32_t entry = figures.first_kernel_cycles;
      while (entry != kNoEntry && kernel_cycles_[entry].kernel != kernel) {
        entry = kernel_cycles_[entry].next;
      }
      if (entry == kNoEntry) {
        entry = static_cast<std::uint32_t>(kernel_cycles_.size());
        kernel_cycles_.push_back({step, kernel, 0, figures.first_kernel_cycles});
        figures.first_kernel_cycles = entry;
      }
      last_kernel_cycles_ = entry;
      last_kernel_cycles_key_ = key;
    }
    kernel_cycles_[last_kernel_cycles_].cycles += duration;
  }

  // Whether `kernel` with `cycles` is heavier on a tile than its heaviest so far.
  [[nodiscard]] bool heavier(std::uint32_t kernel, std::uint64_t cycles,
                             const TileStep& figures) const {
    return figures.kernel == kNoKernelIndex || cycles > figures.kernel_cycles ||
           (cycles == figures.kernel_cycles &&
            kernel_names_[kernel] < kernel_names_[figures.kernel]);
  }

  void fold(std::uint32_t step, std::uint32_t physical_tile, const TileStep& figures);
  void fold_held();

  bool tiles_unique_;
  PhaseNumbers step_numbers_;  // phase << 32 | epoch -> index into steps_
  std::vector<StepState> steps_;
  FlatIndex<std::string_view> kernel_index_;
  std::vector<std::string_view> kernel_names_;

  // The tile being read: its figures per step (valid where touched), the steps it touched, its
  // compute cycles per (step, kernel).
  std::vector<TileStep> tile_steps_;
  std::vector<std::uint32_t> touched_;
  std::vector<KernelCycles> kernel_cycles_;

  std::vector<HeldTileStep> held_;
  std::vector<HeldKernelCycles> held_kernel_cycles_;

  // What the last sample looked up: samples of a tile come in runs of one step and one kernel.
  std::string_view last_kernel_name_;
  std::uint32_t last_kernel_ = kNoKernelIndex;
  std::uint64_t last_kernel_cycles_key_ = 0;
  std::uint32_t last_kernel_cycles_ = 0;
};

}  // namespace norv_profile::detail
