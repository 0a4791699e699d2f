#include <norv_profile/exchange.hpp>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

namespace norv_profile {

std::string to_string(const ExchangeRoleCycles& cycles) {
  std::ostringstream out;
  out << cycles;
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles) {
  return out << "ExchangeRoleCycles { send: " << cycles.send << ", receive: " << cycles.receive
             << ", simultaneous: " << cycles.simultaneous
             << ", partner_busy: " << cycles.partner_busy << ", idle: " << cycles.idle << " }";
}

namespace {

struct Edge {
  std::uint64_t time;
  std::int32_t send;
  std::int32_t receive;
  std::int32_t partner_busy;
};

}  // namespace

/* Interval sweep. Every activity becomes a +1 edge at its start and a -1 edge at its end in the
 * depth of its role. Between two consecutive edge times the depths are constant, so each stretch
 * is attributed whole to the roles whose depth is positive. All edges of one time are applied
 * together, which makes their order within the sort irrelevant. Cost: one allocation, one sort
 * of 2n edges, one pass. */
ExchangeRoleCycles exchange_role_cycles(
    std::span<const norv_package::ProfileExchangeActivity> activities, std::uint64_t event_cycles) {
  std::vector<Edge> edges;
  edges.reserve(2 * activities.size());
  for (const auto& activity : activities) {
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, event_cycles);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, event_cycles);
    if (end <= start) {
      continue;
    }
    const std::int32_t send = activity.kind == ProfileExchangeActivityKind::Send ? 1 : 0;
    const std::int32_t receive = activity.kind == ProfileExchangeActivityKind::Receive ? 1 : 0;
    const std::int32_t busy = activity.kind == ProfileExchangeActivityKind::PartnerBusy ? 1 : 0;
    edges.push_back({start, send, receive, busy});
    edges.push_back({end, -send, -receive, -busy});
  }
  std::sort(edges.begin(), edges.end(),
            [](const Edge& left, const Edge& right) { return left.time < right.time; });

  ExchangeRoleCycles totals;
  std::int32_t send = 0;
  std::int32_t receive = 0;
  std::int32_t busy = 0;
  std::uint64_t cursor = 0;
  for (auto edge = edges.begin(); edge != edges.end();) {
    const std::uint64_t time = edge->time;
    const std::uint64_t cycles = time > cursor ? time - cursor : 0;
    totals.send += send > 0 ? cycles : 0;
    totals.receive += receive > 0 ? cycles : 0;
    totals.simultaneous += send > 0 && receive > 0 ? cycles : 0;
    totals.partner_busy += busy > 0 ? cycles : 0;
    totals.idle += send == 0 && receive == 0 && busy == 0 ? cycles : 0;
    for (; edge != edges.end() && edge->time == time; ++edge) {
      send += edge->send;
      receive += edge->receive;
      busy += edge->partner_busy;
    }
    cursor = time;
  }
  totals.idle += event_cycles > cursor ? event_cycles - cursor : 0;
  return totals;
}

std::vector<TileExchangeCycles> tile_exchange_cycles(const ProfileReport& report,
                                                     const std::set<std::uint32_t>& tiles) {
  std::vector<TileExchangeCycles> result;
  for (const auto& tile : report.tiles) {
    if (!tiles.empty() && !tiles.contains(tile.physical_tile)) {
      continue;
    }
    TileExchangeCycles entry{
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
      entry.total.send += cycles.send;
      entry.total.receive += cycles.receive;
      entry.total.simultaneous += cycles.simultaneous;
      entry.total.partner_busy += cycles.partner_busy;
      entry.total.idle += cycles.idle;
    }
    if (!entry.samples.empty()) {
      result.push_back(std::move(entry));
    }
  }
  return result;
}

}  // namespace norv_profile
