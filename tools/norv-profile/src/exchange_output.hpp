// The exchange role cycles of every exchange sample that has activities, per sample and totalled
// per tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <norv_profile/exchange.hpp>

namespace norv_profile::cli {

struct ExchangeSample {
  std::size_t sample_index;  // position in the tile's samples
  std::uint32_t phase;
  std::uint32_t epoch;
  std::string operation;
  std::uint32_t event_cycles;
  ExchangeRoleCycles cycles;
};

struct ExchangeTile {
  std::uint32_t physical_tile;
  std::vector<ExchangeSample> samples;
  std::uint64_t event_cycles;
  ExchangeRoleCycles total;
};

// Tiles in profile order, only those with such samples; an empty `tiles` selects every tile.
[[nodiscard]] std::vector<ExchangeTile> exchange_tiles(const ProfileReport& report,
                                                       const std::set<std::uint32_t>& tiles);

[[nodiscard]] nlohmann::ordered_json exchange_json(const std::vector<ExchangeTile>& tiles);
void print_exchange_table(std::ostream& out, const std::vector<ExchangeTile>& tiles);

}  // namespace norv_profile::cli
