// The library's analyses asked of open profiles, whichever their format: a store's columns are
// analysed in place on `threads` threads (0: the machine's), records as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <norv_package/profile.hpp>
#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/query_partial.hpp>
#include <norv_profile/selection.hpp>

#include <norv_profile/frontend/open_profile.hpp>

namespace norv_profile::frontend {

[[nodiscard]] QueryReport query_profile(const OpenProfile& profile, const Query& query,
                                        std::size_t threads);

// The balance of the steps `selection` selects: a store's row groups on `threads` threads, a
// JSON profile's records in one pass.
[[nodiscard]] BalanceReport balance_profile(const OpenProfile& profile, const Query& selection,
                                            BalanceLimits limits, std::size_t threads);

// Over stores alone, the store's calibration on `threads` threads; otherwise each profile is
// measured into a partial state, reading records in place, and the states merged: the same
// database either way.
[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> calibrate(
    std::span<const OpenProfile* const> profiles, std::string_view target,
    std::string_view build_id, std::size_t threads);

// The state of `query` over the tiles `tiles` of the profile (all when unset); a JSON profile's
// records are laid out as columns first. The library refuses tiles that are not a range of the
// profile's.
[[nodiscard]] QueryPartial query_partial_of(const OpenProfile& profile, const Query& query,
                                            std::optional<TileRange> tiles);

// The calibration's state of the profile, or of its tiles `tiles`: only a store is measured in
// parts, and only over a range of its tiles; otherwise an InputError naming `argument`.
[[nodiscard]] CalibrationPartial calibration_partial_of(const OpenProfile& profile,
                                                        std::optional<TileRange> tiles,
                                                        std::string_view argument = "tiles");

// The exchange role cycles of the tiles `tiles` (all when empty), read from the records or the
// columns in place.
[[nodiscard]] std::vector<TileExchangeCycles> exchange_cycles(const OpenProfile& profile,
                                                              const std::set<std::uint32_t>& tiles);

// The physical tiles and the phases the profile holds, each once, ascending: what a filter of
// tiles or phases can select (frontend::numbers_within). The phases take a pass over the samples.
[[nodiscard]] std::vector<std::uint32_t> physical_tiles_of(const OpenProfile& profile);
[[nodiscard]] std::vector<std::uint32_t> phases_of(const OpenProfile& profile);

// The step fields of a selected sample that its placement leaves out. The texts are the
// profile's own, valid while it is open.
struct SelectedStep {
  norv_package::ProfileStepKind kind;
  std::uint32_t phase;
  std::uint32_t epoch;
  std::string_view operation;
  std::string_view kernel;  // empty when the step runs no kernel
};

// Called once per tile: `steps[i]` belongs to `selection.samples[i]`. Both are valid during the
// call only.
using SelectedSampleVisitor =
    std::function<void(const TileSelection& selection, std::span<const SelectedStep> steps)>;

// The library's walk over the samples `query` selects (norv_profile::for_each_selected_sample),
// with the steps' fields read from wherever the profile keeps them.
void for_each_selected_sample(const OpenProfile& profile, const Query& query,
                              const SelectedSampleVisitor& visit);

}  // namespace norv_profile::frontend
