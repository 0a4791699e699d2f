// The exchange role cycles of the exchange samples a selection keeps: what a page shows of the
// exchange for a range, tiles and filters. The query's rules choose the samples, each counted
// whole (its role cycles are those of its whole event, which may reach outside a window), and
// each tile's totals add up what is kept.
#pragma once

#include <vector>

#include <norv_profile/exchange.hpp>
#include <norv_profile/frontend/open_profile.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::cli {

// Without a filter but tiles, the answer of `norv-profile exchange` for those tiles. Throws
// frontend::InputError (argument "tiles") when the selection must tell apart the samples of a
// tile number that the profile gives more than one tile, of which not all have such samples.
[[nodiscard]] std::vector<TileExchangeCycles> selected_exchange(
    const frontend::OpenProfile& profile, Query selection);

}  // namespace norv_profile::cli
