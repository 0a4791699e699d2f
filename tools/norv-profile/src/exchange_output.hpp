// The exchange role cycles per sample and their totals per tile, as JSON and as text tables.
#pragma once

#include <iosfwd>
#include <vector>

#include <nlohmann/json.hpp>

#include <norv_profile/exchange.hpp>

namespace norv_profile::cli {

[[nodiscard]] nlohmann::ordered_json exchange_json(const std::vector<TileExchangeCycles>& tiles);
void print_exchange_table(std::ostream& out, const std::vector<TileExchangeCycles>& tiles);

}  // namespace norv_profile::cli
