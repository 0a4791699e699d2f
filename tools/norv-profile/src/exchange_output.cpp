#include "exchange_output.hpp"

#include <ostream>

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

void add(ExchangeRoleCycles& total, const ExchangeRoleCycles& cycles) {
  total.send += cycles.send;
  total.receive += cycles.receive;
  total.simultaneous += cycles.simultaneous;
  total.partner_busy += cycles.partner_busy;
  total.idle += cycles.idle;
}

std::vector<std::string> role_cells(const ExchangeRoleCycles& cycles) {
  return {std::to_string(cycles.send), std::to_string(cycles.receive),
          std::to_string(cycles.simultaneous), std::to_string(cycles.partner_busy),
          std::to_string(cycles.idle)};
}

}  // namespace

std::vector<ExchangeTile> exchange_tiles(const ProfileReport& report,
                                         const std::set<std::uint32_t>& tiles) {
  std::vector<ExchangeTile> result;
  for (const auto& tile : report.tiles) {
    if (!tiles.empty() && !tiles.contains(tile.physical_tile)) {
      continue;
    }
    ExchangeTile entry{
        .physical_tile = tile.physical_tile, .samples = {}, .event_cycles = 0, .total = {}};
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const ProfileStep& step = tile.samples[i].step;
      if (step.kind != ProfileStepKind::Exchange || step.exchange_activities.empty()) {
        continue;
      }
      const ExchangeRoleCycles cycles =
          exchange_role_cycles(step.exchange_activities, step.exchange_event_cycles);
      entry.samples.push_back({.sample_index = i,
                               .phase = step.phase,
                               .epoch = step.epoch,
                               .operation = step.operation,
                               .event_cycles = step.exchange_event_cycles,
                               .cycles = cycles});
      entry.event_cycles += step.exchange_event_cycles;
      add(entry.total, cycles);
    }
    if (!entry.samples.empty()) {
      result.push_back(std::move(entry));
    }
  }
  return result;
}

Json exchange_json(const std::vector<ExchangeTile>& tiles) {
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

void print_exchange_table(std::ostream& out, const std::vector<ExchangeTile>& tiles) {
  if (tiles.empty()) {
    out << "no exchange sample with activities\n";
    return;
  }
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
