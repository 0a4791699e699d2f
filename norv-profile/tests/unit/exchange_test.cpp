/*
 * Checks how an exchange event's cycles divide into sending, receiving, both at once, partner-busy
 * and idle, and how these counts add up per tile. Hand-worked intervals pin the edge cases, then
 * random ones are compared with a separate model. The per-tile test attaches activities to fixture
 * samples and compares whole results, so it relies on the field-by-field equality that the test
 * before it checks.
 */
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/exchange.hpp>

#include "fixture.hpp"
#include "model.hpp"

namespace norv_profile {
namespace {

constexpr auto kSend = ProfileExchangeActivityKind::Send;
constexpr auto kReceive = ProfileExchangeActivityKind::Receive;
constexpr auto kBusy = ProfileExchangeActivityKind::PartnerBusy;

// The counts overlap, so they need not add up to the event: simultaneous cycles are also in send
// and in receive, and partner-busy cycles count even under a send. Idle is what no activity
// covers.
TEST_CASE("exchange cycles split by role") {
  struct Case {
    const char* what;
    std::vector<ProfileExchangeActivity> activities;
    std::uint64_t event_cycles;
    ExchangeRoleCycles expected;
  };
  // Intervals are half-open and are cut at the event's end. In the overlap row, send covers 0 to 6
  // and receive 4 to 8, so cycles 4 and 5 are simultaneous and 8 and 9 idle: 6 + 4 - 2 + 2 gives
  // the event's 10. Inverted and empty intervals count nothing.
  const std::vector<Case> cases = {
      {"no activity", {}, 10, {.idle = 10}},
      {"an empty event", {{kSend, 0, 5}, {kReceive, 2, 3}}, 0, {}},
      {"send and receive overlap",
       {{kSend, 0, 6}, {kReceive, 4, 8}},
       10,
       {.send = 6, .receive = 4, .simultaneous = 2, .idle = 2}},
      {"send with a busy partner",
       {{kSend, 0, 4}, {kBusy, 2, 5}},
       6,
       {.send = 4, .partner_busy = 3, .idle = 1}},
      {"an end meets a start", {{kSend, 0, 3}, {kReceive, 3, 6}}, 6, {.send = 3, .receive = 3}},
      {"overlapping sends count once", {{kSend, 0, 5}, {kSend, 3, 8}}, 8, {.send = 8}},
      {"nested sends", {{kSend, 0, 8}, {kSend, 2, 4}}, 8, {.send = 8}},
      {"cut at the event's end", {{kSend, 5, 20}}, 10, {.send = 5, .idle = 5}},
      {"starts after the event", {{kSend, 12, 20}}, 10, {.idle = 10}},
      {"inverted", {{kSend, 7, 3}}, 10, {.idle = 10}},
      {"empty", {{kReceive, 4, 4}}, 10, {.idle = 10}},
      {"idle before the first activity", {{kReceive, 4, 10}}, 10, {.receive = 6, .idle = 4}},
      {"given in any order",
       {{kBusy, 6, 9}, {kReceive, 1, 2}, {kSend, 0, 7}},
       9,
       {.send = 7, .receive = 1, .simultaneous = 1, .partner_busy = 3, .idle = 0}},
      {"readings at the counter's limit",
       {{kSend, 0, 4294967295U}, {kReceive, 4294967294U, 4294967295U}},
       4294967295U,
       {.send = 4294967295U, .receive = 1, .simultaneous = 1}},
      {"an event longer than any reading",
       {{kSend, 0, 4294967295U}},
       1ULL << 40,
       {.send = 4294967295U, .idle = (1ULL << 40) - 4294967295U}},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    CHECK(exchange_role_cycles(c.activities, c.event_cycles) == c.expected);
  }
}

TEST_CASE("exchange cycles agree with a cycle-by-cycle count") {
  // The fixed seed repeats the same runs with the same standard library, so a failing run number
  // can be reproduced.
  std::mt19937_64 random(3);
  const auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int run = 0; run < 2000; ++run) {
    // Events last at most 60 cycles while interval ends are drawn up to 80, and the small ranges
    // make overlaps frequent.
    const std::uint32_t event_cycles = draw(0, 60);
    std::vector<ProfileExchangeActivity> activities(draw(0, 12));
    for (auto& activity : activities) {
      // Past the end, inverted, empty and nested intervals all occur.
      activity = {static_cast<ProfileExchangeActivityKind>(draw(0, 2)), draw(0, 80), draw(0, 80)};
    }
    CAPTURE(run);
    REQUIRE(exchange_role_cycles(activities, event_cycles) ==
            model::exchange_role_cycles(activities, event_cycles));
  }
}

TEST_CASE("role cycles compare field by field and print on one line") {
  const ExchangeRoleCycles cycles{
      .send = 6, .receive = 4, .simultaneous = 2, .partner_busy = 0, .idle = 2};
  const char* text =
      "ExchangeRoleCycles { send: 6, receive: 4, simultaneous: 2, partner_busy: 0, idle: 2 }";
  CHECK(to_string(cycles) == text);
  std::ostringstream out;
  out << cycles;
  CHECK(out.str() == text);

  // The defaults must be zero, because the expected values here leave fields out.
  CHECK(ExchangeRoleCycles{} == ExchangeRoleCycles{0, 0, 0, 0, 0});
  // One field at a time is set to 1, so an equality that skipped a field would fail at that
  // field's index.
  for (int field = 0; field < 5; ++field) {
    ExchangeRoleCycles other;
    std::uint64_t* fields[] = {&other.send, &other.receive, &other.simultaneous,
                               &other.partner_busy, &other.idle};
    *fields[field] = 1;
    CAPTURE(field);
    CHECK_FALSE(other == ExchangeRoleCycles{});
  }
}

// Edits and returns its own copy of the sample. The event's length is stored as given, apart from
// the start and end readings.
CycleSample with_activities(CycleSample sample, std::vector<ProfileExchangeActivity> activities,
                            std::uint32_t event_cycles) {
  sample.step.exchange_activities = std::move(activities);
  sample.step.exchange_event_cycles = event_cycles;
  return sample;
}

TEST_CASE("exchange cycles per tile cover the exchange samples with activities") {
  constexpr auto kExchange = ProfileStepKind::Exchange;
  constexpr auto kCompute = ProfileStepKind::Compute;
  // Tile 4 mixes counted samples with a compute step that carries activities and an exchange
  // without any; tile 9 has no exchange; tile 2 comes after tile 4 in the profile only.
  const ProfileReport report{
      .clock_hz = 1000,
      .tiles = {
          {.physical_tile = 4,
           .samples = {with_activities(tests::sample(0, kExchange, "", 0, 10),
                                       {{kSend, 0, 6}, {kReceive, 4, 8}}, 10),
                       with_activities(tests::sample(1, kCompute, "k", 10, 20), {{kSend, 0, 9}}, 9),
                       with_activities(tests::sample(2, kExchange, "", 20, 25), {}, 5),
                       with_activities(tests::sample(3, kExchange, "", 25, 29), {{kBusy, 1, 3}},
                                       4)}},
          {.physical_tile = 9, .samples = {tests::sample(0, kCompute, "k", 0, 5)}},
          {.physical_tile = 2,
           .samples = {with_activities(tests::sample(7, kExchange, "", 0, 3), {{kReceive, 0, 3}},
                                       3)}},
      }};
  // The sample index is the position among all the tile's samples, skipped ones included, hence 0
  // and 3. The event cycles are 10 + 4 = 14, without the compute step's 9 or the 5 of the exchange
  // that has no activities. Totals are sums by field, so idle is 2 + 2 = 4.
  const TileExchangeCycles tile4{
      .physical_tile = 4,
      .samples = {{.sample_index = 0,
                   .phase = 0,
                   .epoch = 0,
                   .operation = "operation 0",
                   .event_cycles = 10,
                   .cycles = {.send = 6, .receive = 4, .simultaneous = 2, .idle = 2}},
                  {.sample_index = 3,
                   .phase = 3,
                   .epoch = 0,
                   .operation = "operation 3",
                   .event_cycles = 4,
                   .cycles = {.partner_busy = 2, .idle = 2}}},
      .event_cycles = 14,
      .total = {.send = 6, .receive = 4, .simultaneous = 2, .partner_busy = 2, .idle = 4}};
  // Phase 7 at index 0 shows that the index does not come from the phase; in tile 4 the two are
  // equal.
  const TileExchangeCycles tile2{.physical_tile = 2,
                                 .samples = {{.sample_index = 0,
                                              .phase = 7,
                                              .epoch = 0,
                                              .operation = "operation 7",
                                              .event_cycles = 3,
                                              .cycles = {.receive = 3}}},
                                 .event_cycles = 3,
                                 .total = {.receive = 3}};

  // An empty set selects every tile. Results keep the report's order, so {4, 2}, which the set
  // holds as 2, 4, still gives tile 4 first. Tile 9 is left out even when named, as it has no
  // exchange, and tile 7 is not in the report. GENERATE_COPY is needed because the rows use local
  // variables.
  const auto [tiles, expected] =
      GENERATE_COPY(table<std::set<std::uint32_t>, std::vector<TileExchangeCycles>>({
          {{}, {tile4, tile2}},
          {{2, 9}, {tile2}},
          {{4, 2}, {tile4, tile2}},
          {{7}, {}},
      }));
  CAPTURE(tiles);
  CHECK(tile_exchange_cycles(report, tiles) == expected);
}

}  // namespace
}  // namespace norv_profile
