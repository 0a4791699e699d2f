/*
 * Joins two answers of the front end to cut a profile's exchange cycles down to the samples a
 * query selects. One gives role cycles per sample under tile numbers, the other the indexes of the
 * selected samples by the tile's place in the profile. The places of each number link the two, and
 * a sample whose index was kept moves into the result and is added to fresh totals. A selection
 * that narrows nothing gets the first answer unchanged.
 */
#include "exchange_selection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/frontend/input_error.hpp>

namespace norv_profile::cli {
namespace {

// Whether the selection keeps some exchange samples of its tiles and not others.
bool narrows(const Query& selection) {
  // Tiles and kind are left out: the tiles are already applied when the cycles are fetched, and a
  // kind other than exchange has returned before this is asked.
  return selection.window || selection.at_offset || selection.kernel ||
         selection.operation_contains || !selection.phases.empty() || !selection.metadata.empty();
}

std::vector<std::uint32_t> tile_numbers(const frontend::OpenProfile& profile) {
  return profile.visit([](const auto& source) {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(source.tiles.size());
    for (const auto& tile : source.tiles) {
      numbers.push_back(tile.physical_tile);
    }
    return numbers;
  });
}

}  // namespace

std::vector<TileExchangeCycles> selected_exchange(const frontend::OpenProfile& profile,
                                                  Query selection) {
  if (selection.kind && *selection.kind != ProfileStepKind::Exchange) {
    return {};
  }
  std::vector<TileExchangeCycles> tiles = frontend::exchange_cycles(profile, selection.tiles);
  if (!narrows(selection)) {
    return tiles;
  }

  // The samples kept, by the tile's place in the profile: their indexes, ascending.
  selection.kind = ProfileStepKind::Exchange;
  const std::vector<std::uint32_t> numbers = tile_numbers(profile);
  std::vector<std::vector<std::uint32_t>> kept(numbers.size());
  frontend::for_each_selected_sample(
      profile, selection,
      [&](const TileSelection& tile, std::span<const frontend::SelectedStep> /*steps*/) {
        std::vector<std::uint32_t>& indexes = kept[tile.position];
        for (const PlacedSample& sample : tile.samples) {
          indexes.push_back(sample.index);
        }
        // The binary search below needs ascending indexes.
        std::sort(indexes.begin(), indexes.end());
      });

  // The answer names tiles by number, in profile order, leaving out those without an exchange
  // sample with activities: its i-th tile of a number is the i-th place of that number, unless
  // the number has several places and some are left out.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> places;
  for (std::size_t position = 0; position < numbers.size(); ++position) {
    places[numbers[position]].push_back(position);
  }
  std::unordered_map<std::uint32_t, std::size_t> answered;
  for (const TileExchangeCycles& tile : tiles) {
    ++answered[tile.physical_tile];
  }
  std::unordered_map<std::uint32_t, std::size_t> met;
  std::vector<TileExchangeCycles> kept_tiles;
  for (TileExchangeCycles& tile : tiles) {
    const std::vector<std::size_t>& of_number = places[tile.physical_tile];
    // With tile 7 at places 2 and 5 but only one tile 7 answered, nothing tells which place it
    // came from; with both answered, the order settles it.
    if (of_number.size() > 1 && answered[tile.physical_tile] != of_number.size()) {
      throw frontend::InputError(
          "tiles", "tile " + std::to_string(tile.physical_tile) + " has " +
                       std::to_string(of_number.size()) +
                       " entries in the profile, not all with exchange samples: their samples "
                       "cannot be told apart by a range or a filter");
    }
    // The first tile 7 takes the indexes of place 2, the second those of place 5. The count
    // advances even if the tile is then dropped, so later ones stay aligned.
    const std::vector<std::uint32_t>& indexes = kept[of_number[met[tile.physical_tile]++]];
    TileExchangeCycles out{
        .physical_tile = tile.physical_tile, .samples = {}, .event_cycles = 0, .total = {}};
    for (ExchangeSampleCycles& sample : tile.samples) {
      if (!std::binary_search(indexes.begin(), indexes.end(), sample.sample_index)) {
        continue;
      }
      // Summed anew from the kept samples: of two with 10 and 30 event cycles, keeping the second
      // gives 30.
      out.event_cycles += sample.event_cycles;
      out.total.send += sample.cycles.send;
      out.total.receive += sample.cycles.receive;
      out.total.simultaneous += sample.cycles.simultaneous;
      out.total.partner_busy += sample.cycles.partner_busy;
      out.total.idle += sample.cycles.idle;
      out.samples.push_back(std::move(sample));
    }
    if (!out.samples.empty()) {
      kept_tiles.push_back(std::move(out));
    }
  }
  return kept_tiles;
}

}  // namespace norv_profile::cli
