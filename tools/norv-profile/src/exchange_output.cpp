/*
 * Renders exchange cycles already computed per tile and sample, either as one JSON document or as
 * two text tables. Both forms take every figure as given, the tile totals included; nothing is
 * summed here. A shared helper for each form lays out the five role figures, so samples and totals
 * show them alike.
 */
#include "exchange_output.hpp"

#include <ostream>
#include <string>
#include <vector>

#include "text_table.hpp"

namespace norv_profile::cli {
namespace {

using Json = nlohmann::ordered_json;
using Align = TextTable::Align;

Json cycles_json(const ExchangeRoleCycles& cycles) {
  return {{"send", cycles.send},
          {"receive", cycles.receive},
          {"simultaneous", cycles.simultaneous},
          {"partner_busy", cycles.partner_busy},
          {"idle", cycles.idle}};
}

// The order here must match the last five headings of both tables, since cells are matched to
// columns by position alone.
std::vector<std::string> role_cells(const ExchangeRoleCycles& cycles) {
  return {std::to_string(cycles.send), std::to_string(cycles.receive),
          std::to_string(cycles.simultaneous), std::to_string(cycles.partner_busy),
          std::to_string(cycles.idle)};
}

}  // namespace

// Keys keep the order they are written in, as the type is ordered_json. With no tiles the result
// is {"tiles": []}, not the sentence the table form prints.
Json exchange_json(const std::vector<TileExchangeCycles>& tiles) {
  Json tiles_json = Json::array();
  for (const auto& tile : tiles) {
    Json samples = Json::array();
    for (const auto& sample : tile.samples) {
      samples.push_back({{"sample_index", sample.sample_index},
                         {"phase", sample.phase},
                         {"epoch", sample.epoch},
                         {"operation", sample.operation},
                         {"event_cycles", sample.event_cycles},
                         {"cycles", cycles_json(sample.cycles)}});
    }
    tiles_json.push_back({{"physical_tile", tile.physical_tile},
                          {"samples", std::move(samples)},
                          {"event_cycles", tile.event_cycles},
                          {"total", cycles_json(tile.total)}});
  }
  return {{"tiles", std::move(tiles_json)}};
}

void print_exchange_table(std::ostream& out, const std::vector<TileExchangeCycles>& tiles) {
  if (tiles.empty()) {
    out << "no exchange sample with activities\n";
    return;
  }
  // Eleven columns: six that identify and size the sample, then the five from role_cells. A new
  // column needs its cell at the same position in the row built below.
  TextTable samples({{"tile", Align::Right},
                     {"sample", Align::Right},
                     {"phase", Align::Right},
                     {"epoch", Align::Right},
                     {"operation", Align::Left},
                     {"event cycles", Align::Right},
                     {"send", Align::Right},
                     {"receive", Align::Right},
                     {"simultaneous", Align::Right},
                     {"partner busy", Align::Right},
                     {"idle", Align::Right}});
  TextTable totals({{"tile", Align::Right},
                    {"samples", Align::Right},
                    {"event cycles", Align::Right},
                    {"send", Align::Right},
                    {"receive", Align::Right},
                    {"simultaneous", Align::Right},
                    {"partner busy", Align::Right},
                    {"idle", Align::Right}});
  // One pass fills both tables, and printing waits until it ends, so all sample rows come out
  // ahead of the totals.
  for (const auto& tile : tiles) {
    for (const auto& sample : tile.samples) {
      std::vector<std::string> row = {std::to_string(tile.physical_tile),
                                      std::to_string(sample.sample_index),
                                      std::to_string(sample.phase),
                                      std::to_string(sample.epoch),
                                      sample.operation,
                                      std::to_string(sample.event_cycles)};
      const auto roles = role_cells(sample.cycles);
      row.insert(row.end(), roles.begin(), roles.end());
      samples.add_row(std::move(row));
    }
    // Added even for a tile without samples, which then shows a count of 0 here and has no row in
    // the first table.
    std::vector<std::string> row = {std::to_string(tile.physical_tile),
                                    std::to_string(tile.samples.size()),
                                    std::to_string(tile.event_cycles)};
    const auto roles = role_cells(tile.total);
    row.insert(row.end(), roles.begin(), roles.end());
    totals.add_row(std::move(row));
  }
  out << "exchange samples\n";
  samples.print(out);
  out << "\ntotals per tile\n";
  totals.print(out);
}

}  // namespace norv_profile::cli
