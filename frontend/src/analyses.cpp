/*
 * Runs queries, balance reports and calibration on an open profile, whether it is a store or
 * records read from JSON. Queries and balance hand a store, with `threads`, to the store's own
 * routines and otherwise visit the loaded source with the in-memory ones. `calibrate` does the
 * same when its profiles are all stores; otherwise it reduces each profile to a partial state,
 * merges the states and finishes once. The remaining functions visit the source directly, with a
 * separate branch per representation where the two are laid out differently.
 */
#include <norv_profile/frontend/analyses.hpp>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <norv_profile/frontend/input_error.hpp>
#include <norv_profile/store/analysis.hpp>

namespace norv_profile::frontend {
namespace {

// Joins several lambdas into one callable, so that `visit` picks the branch by the source's type.
// The using-declaration puts their call operators into one overload set; without it a call would
// be ambiguous between the bases.
template <typename... Functions>
struct Overloaded : Functions... {
  using Functions::operator()...;
};
// Spelt out for clang 14, which deduces no aggregate's template arguments.
template <typename... Functions>
Overloaded(Functions...) -> Overloaded<Functions...>;

// Appends in the selection's order, so that after the caller has cleared `steps`, `steps[i]`
// belongs to `selection.samples[i]`. `position` indexes the profile's tile list; it is not the
// physical tile number.
void add_steps(const norv_package::ProfileReport& report, const TileSelection& selection,
               std::vector<SelectedStep>& steps) {
  const auto& samples = report.tiles[selection.position].samples;
  for (const PlacedSample& placed : selection.samples) {
    const norv_package::ProfileStep& step = samples[placed.index].step;
    steps.push_back({step.kind, step.phase, step.epoch, step.operation, step.kernel});
  }
}

// The same for columns, where a step is gathered from parallel arrays: the kind is a number cast
// back to its enumeration, and operation and kernel are indices into the `texts` that the
// profile's tiles share.
void add_steps(const ProfileColumns& columns, const TileSelection& selection,
               std::vector<SelectedStep>& steps) {
  const TileColumns& tile = columns.tiles[selection.position];
  for (const PlacedSample& placed : selection.samples) {
    steps.push_back({static_cast<norv_package::ProfileStepKind>(tile.kinds[placed.index]),
                     tile.phases[placed.index], tile.epochs[placed.index],
                     columns.texts[tile.operations[placed.index]],
                     columns.texts[tile.kernels[placed.index]]});
  }
}

}  // namespace

QueryReport query_profile(const OpenProfile& profile, const Query& query, std::size_t threads) {
  if (const store::Store* store = profile.store()) {
    return store::query(*store, query, threads);
  }
  // The name is qualified because the parameter `query` hides the function here.
  return profile.visit([&](const auto& source) { return norv_profile::query(source, query); });
}

BalanceReport balance_profile(const OpenProfile& profile, const Query& selection,
                              BalanceLimits limits, std::size_t threads) {
  if (const store::Store* store = profile.store()) {
    return store::balance(*store, selection, limits, threads);
  }
  return profile.visit(
      [&](const auto& source) { return norv_profile::balance(source, selection, limits); });
}

std::variant<CalibrationDatabase, CalibrationError> calibrate(
    std::span<const OpenProfile* const> profiles, std::string_view target,
    std::string_view build_id, std::size_t threads) {
  // `all_of` holds for an empty list too, so emptiness is tested first: no profiles means that
  // `finish` below gets an untouched state.
  if (!profiles.empty() &&
      std::all_of(profiles.begin(), profiles.end(),
                  [](const OpenProfile* profile) { return profile->store() != nullptr; })) {
    std::vector<const store::Store*> stores;
    stores.reserve(profiles.size());
    for (const OpenProfile* profile : profiles) {
      stores.push_back(profile->store());
    }
    return store::calibrate_profiles(stores, target, build_id, threads);
  }
  // A single JSON profile among stores sends the whole list this way, stores included, and
  // `threads` plays no part.
  CalibrationPartial state;
  for (const OpenProfile* profile : profiles) {
    merge(state, calibration_partial_of(*profile, std::nullopt));
  }
  return finish(state, target, build_id);
}

QueryPartial query_partial_of(const OpenProfile& profile, const Query& query,
                              std::optional<TileRange> tiles) {
  // Declared outside the visit because the reference it yields may point into the columns
  // converted here, which must live until the query is done. The lambdas spell out their return
  // type so that both yield a reference; a deduced type would copy the columns.
  std::optional<ColumnarProfile> owned;
  const ProfileColumns& columns = profile.visit(
      Overloaded{[](const ProfileColumns& source) -> const ProfileColumns& { return source; },
                 [&](const norv_package::ProfileReport& source) -> const ProfileColumns& {
                   return owned.emplace(to_columns(source)).view();
                 }});
  return query_partial(columns, query, tiles.value_or(TileRange{0, columns.tiles.size()}));
}

CalibrationPartial calibration_partial_of(const OpenProfile& profile,
                                          std::optional<TileRange> tiles,
                                          std::string_view argument) {
  return profile.visit(
      Overloaded{[&](const ProfileColumns& columns) {
                   const TileRange range = tiles.value_or(TileRange{0, columns.tiles.size()});
                   // The range is half open: with 10 tiles, [4, 10) and the empty [10, 10) pass,
                   // while [4, 11) and [5, 4) are refused.
                   if (range.first > range.last || range.last > columns.tiles.size()) {
                     throw InputError(std::string(argument),
                                      "[" + std::to_string(range.first) + ", " +
                                          std::to_string(range.last) + ") is not a range of the " +
                                          std::to_string(columns.tiles.size()) + " tiles");
                   }
                   return calibration_partial(columns, range);
                 },
                 [&](const norv_package::ProfileReport& records) {
                   // Records are measured whole, so even a range that covers the profile is
                   // refused. `calibrate` passes no range and can therefore mix both formats.
                   if (tiles) {
                     throw InputError(std::string(argument),
                                      "only a store is measured in parts; give None for JSON");
                   }
                   return calibration_partial(records);
                 }});
}

std::vector<TileExchangeCycles> exchange_cycles(const OpenProfile& profile,
                                                const std::set<std::uint32_t>& tiles) {
  return profile.visit([&](const auto& source) { return tile_exchange_cycles(source, tiles); });
}

namespace {

// Sorting comes first because `unique` drops only neighbouring duplicates: {3, 1, 3} becomes {1,
// 3, 3}, then {1, 3}.
std::vector<std::uint32_t> distinct(std::vector<std::uint32_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

}  // namespace

std::vector<std::uint32_t> physical_tiles_of(const OpenProfile& profile) {
  return distinct(profile.visit([](const auto& source) {
    std::vector<std::uint32_t> tiles;
    for (const auto& tile : source.tiles) {
      tiles.push_back(tile.physical_tile);
    }
    return tiles;
  }));
}

std::vector<std::uint32_t> phases_of(const OpenProfile& profile) {
  // Samples of one phase come in runs: the set is asked only when the phase changes.
  std::unordered_set<std::uint32_t> phases;
  // Empty at first, so that phase 0 counts as a change too. It carries over from tile to tile
  // without losing anything, as a phase equal to `last` is already in the set.
  std::optional<std::uint32_t> last;
  const auto add = [&](std::uint32_t phase) {
    if (phase != last) {
      last = phase;
      phases.insert(phase);
    }
  };
  profile.visit(
      Overloaded{[&](const ProfileColumns& columns) {
                   // Phases are unpacked in blocks to keep memory fixed however long a tile is. A
                   // tile of 10000 samples takes blocks of 4096, 4096 and 1808.
                   std::vector<std::uint32_t> block(4096);
                   for (const TileColumns& tile : columns.tiles) {
                     for (std::size_t first = 0; first < tile.sample_count; first += block.size()) {
                       const std::size_t count = std::min(block.size(), tile.sample_count - first);
                       // Hides the outer set inside this loop; `add` still inserts into the set it
                       // captured.
                       const std::span<std::uint32_t> phases(block.data(), count);
                       unpack(tile.phases, first, phases);
                       std::for_each(phases.begin(), phases.end(), add);
                     }
                   }
                 },
                 [&](const norv_package::ProfileReport& records) {
                   for (const auto& tile : records.tiles) {
                     for (const auto& sample : tile.samples) {
                       add(sample.step.phase);
                     }
                   }
                 }});
  return distinct({phases.begin(), phases.end()});
}

void for_each_selected_sample(const OpenProfile& profile, const Query& query,
                              const SelectedSampleVisitor& visit) {
  // One buffer serves the tiles in turn and is cleared before each visit, so a visitor that needs
  // the steps afterwards must copy them.
  std::vector<SelectedStep> steps;
  profile.visit([&](const auto& source) {
    norv_profile::for_each_selected_sample(source, query, [&](const TileSelection& selection) {
      steps.clear();
      add_steps(source, selection, steps);
      visit(selection, steps);
    });
  });
}

}  // namespace norv_profile::frontend
