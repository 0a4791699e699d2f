/*
 * Splits the cycles of exchange steps among send, receive, simultaneous, partner-busy and idle
 * time. One sweep does the arithmetic for a single sample; two front ends, one over a report's
 * steps and one over packed columns, feed it and gather the results per tile through a shared
 * helper. Both keep the input order of tiles and samples, treat an empty tile set as a request for
 * every tile, and leave out tiles without a contributing sample.
 */
#include <norv_profile/exchange.hpp>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

namespace norv_profile {

// Goes through the stream operator so that both forms give the same text.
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

// A change in role depths at one time. The fields are signed because an end edge takes back what
// its start edge added.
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
    // Activities are cut to the event's length: with 100 event cycles, 90 to 130 counts as 90 to
    // 100, and 120 to 130 shrinks to nothing.
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, event_cycles);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, event_cycles);
    // Dropping empty and reversed intervals guarantees that each start edge sorts strictly before
    // its own end edge, so no depth goes negative.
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
  // Starting at 0 with all depths zero makes the gap before the first activity idle.
  std::uint64_t cursor = 0;
  for (auto edge = edges.begin(); edge != edges.end();) {
    const std::uint64_t time = edge->time;
    const std::uint64_t cycles = time > cursor ? time - cursor : 0;
    // Roles overlap, so the totals are not a partition: simultaneous cycles also count in send and
    // in receive. For 100 event cycles with a send over 10 to 40 and a receive over 30 to 60, send
    // is 30, receive 30, simultaneous 10 and idle 50. Two overlapping sends count once, since only
    // a positive depth matters.
    totals.send += send > 0 ? cycles : 0;
    totals.receive += receive > 0 ? cycles : 0;
    totals.simultaneous += send > 0 && receive > 0 ? cycles : 0;
    totals.partner_busy += busy > 0 ? cycles : 0;
    totals.idle += send == 0 && receive == 0 && busy == 0 ? cycles : 0;
    // Depths change only after the stretch ending at `time` has been attributed, because that
    // stretch belongs to the old depths.
    for (; edge != edges.end() && edge->time == time; ++edge) {
      send += edge->send;
      receive += edge->receive;
      busy += edge->partner_busy;
    }
    cursor = time;
  }
  // After the last edge all depths are back to zero, so the rest of the event is idle; without any
  // edges that is the whole event.
  totals.idle += event_cycles > cursor ? event_cycles - cursor : 0;
  return totals;
}

namespace {

// Adds one exchange sample to its tile's list and totals.
void add_sample(TileExchangeCycles& tile, ExchangeSampleCycles sample) {
  tile.event_cycles += sample.event_cycles;
  tile.total.send += sample.cycles.send;
  tile.total.receive += sample.cycles.receive;
  tile.total.simultaneous += sample.cycles.simultaneous;
  tile.total.partner_busy += sample.cycles.partner_busy;
  tile.total.idle += sample.cycles.idle;
  // Moved last, once its figures have been added, since the move gives the sample up.
  tile.samples.push_back(std::move(sample));
}

}  // namespace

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
      // Exchange steps without recorded activities are skipped entirely, so their event cycles
      // reach neither the tile's sum nor its idle time.
      if (step.kind != ProfileStepKind::Exchange || step.exchange_activities.empty()) {
        continue;
      }
      // The index is the position among all of the tile's samples, not just its exchanges.
      add_sample(entry, {.sample_index = i,
                         .phase = step.phase,
                         .epoch = step.epoch,
                         .operation = step.operation,
                         .event_cycles = step.exchange_event_cycles,
                         .cycles = exchange_role_cycles(step.exchange_activities,
                                                        step.exchange_event_cycles)});
    }
    if (!entry.samples.empty()) {
      result.push_back(std::move(entry));
    }
  }
  return result;
}

std::vector<TileExchangeCycles> tile_exchange_cycles(const ProfileColumns& columns,
                                                     const std::set<std::uint32_t>& tiles) {
  std::vector<TileExchangeCycles> result;
  std::vector<ProfileExchangeActivity> activities;  // one sample's, reused
  for (const TileColumns& tile : columns.tiles) {
    // A tile without activities cannot yield a sample, so its rows need not be walked.
    if (tile.activity_count == 0 || (!tiles.empty() && !tiles.contains(tile.physical_tile))) {
      continue;
    }
    TileExchangeCycles entry{
        .physical_tile = tile.physical_tile, .samples = {}, .event_cycles = 0, .total = {}};
    std::size_t activity_row = 0;
    for (std::size_t row = 0; row < tile.exchange_count; ++row) {
      // Exchange columns are indexed by `row`, but kinds, phases, epochs and operations by
      // `sample`, the position this column maps the row to.
      const std::size_t sample = tile.exchange_samples[row];
      const std::uint32_t count = tile.exchange_activity_counts[row];
      const std::size_t first = activity_row;
      // Activities of all rows lie end to end, so the running position must advance before any
      // skip, or later rows would read the wrong ones. Counts 2, 0, 3 give the ranges 0 to 2, 2 to
      // 2 and 2 to 5.
      activity_row += count;
      if (count == 0 ||
          static_cast<ProfileStepKind>(tile.kinds[sample]) != ProfileStepKind::Exchange) {
        continue;
      }
      activities.clear();
      for (std::size_t at = first; at < activity_row; ++at) {
        activities.push_back(
            {.kind = static_cast<ProfileExchangeActivityKind>(tile.activity_kinds[at]),
             .start_cycle = tile.activity_starts[at],
             .end_cycle = tile.activity_ends[at]});
      }
      const std::uint32_t event_cycles = tile.exchange_event_cycles[row];
      // The operation is looked up in the shared text table and copied into a string of its own.
      add_sample(entry, {.sample_index = sample,
                         .phase = tile.phases[sample],
                         .epoch = tile.epochs[sample],
                         .operation = std::string(columns.texts[tile.operations[sample]]),
                         .event_cycles = event_cycles,
                         .cycles = exchange_role_cycles(activities, event_cycles)});
    }
    if (!entry.samples.empty()) {
      result.push_back(std::move(entry));
    }
  }
  return result;
}

}  // namespace norv_profile
