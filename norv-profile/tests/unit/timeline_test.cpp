/*
 * Checks how 32-bit cycle readings, which wrap at 2^32, become positions on one timeline. The
 * tests follow the order of the computation: a sample's duration, then the origin and entry span
 * of a whole report, then one sample placed against that origin, and last the profile span that
 * query() reports. Reports are built by the entries() helper from bare (start, end) pairs, so each
 * expected number can be worked out by hand from the table beside it.
 */
#include <cstdint>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/query.hpp>
#include <norv_profile/timeline.hpp>

#include "common/placement.hpp"
#include "fixture.hpp"

namespace norv_profile {
namespace {

using tests::sample;
constexpr auto kCompute = ProfileStepKind::Compute;

// Unsigned subtraction gives the right length as long as a sample is shorter than one turn of the
// counter. From 4294967290 there are 6 cycles to the wrap and 6 more to reading 6, hence 12. An
// end one below its start therefore counts as almost a full turn, not as an error.
TEST_CASE("a sample's duration is the wrapping difference of its readings") {
  const auto [start, end, expected] = GENERATE(table<std::uint32_t, std::uint32_t, std::uint32_t>({
      {100, 120, 20},
      {150, 150, 0},
      {4294967290U, 6, 12},
      {4294967290U, 10, 16},
      {1, 0, 4294967295U},
  }));
  CAPTURE(start, end);
  CHECK(duration(sample(0, kCompute, "k", start, end)) == expected);
}

// Each tile's first sample is given as (start, end); tiles without a start have no samples.
ProfileReport entries(
    const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& tiles) {
  ProfileReport report{.clock_hz = 1, .tiles = {}};
  for (const auto& samples : tiles) {
    // The tile's number is the count of tiles pushed so far, so an empty tile still takes a
    // number.
    TileProfile tile{.physical_tile = static_cast<std::uint32_t>(report.tiles.size()),
                     .samples = {}};
    for (const auto& [start, end] : samples) {
      tile.samples.push_back(sample(0, kCompute, "k", start, end));
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

TEST_CASE("the origin is the earliest tile entry and the span reaches the latest") {
  struct Case {
    const char* what;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> tiles;
    std::uint32_t origin;
    std::uint64_t span;
  };
  // Entries are compared by wrapping distance, not by size: 4294967196 lies 100 cycles before the
  // wrap, so an entry at 50 is 150 later. At exactly 2^31 apart both directions are equally long,
  // and the expected origin is then the tile listed second, whichever reading it has.
  const std::vector<Case> cases = {
      {"no tiles", {}, 0, 0},
      {"only empty tiles", {{}, {}}, 0, 0},
      {"aligned entries", {{{100, 120}}, {{100, 130}}}, 100, 0},
      {"later tiles enter later", {{{1000, 1100}, {1100, 1300}}, {{1050, 1200}}}, 1000, 50},
      {"an empty tile before the reference", {{}, {{500, 600}}, {{400, 450}}}, 400, 100},
      {"entries across the wrap", {{{4294967196U, 100}}, {{50, 250}}}, 4294967196U, 150},
      {"a later-listed tile entered earlier",
       {{{100, 200}}, {{4294967246U, 10}}},
       4294967246U,
       150},
      {"2^31 apart, reference first",
       {{{0, 1}}, {{2147483648U, 2147483649U}}},
       2147483648U,
       2147483648U},
      {"2^31 apart, reference second", {{{2147483648U, 2147483649U}}, {{0, 1}}}, 0, 2147483648U},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    const ProfileReport report = entries(c.tiles);
    CHECK(cycle_origin(report) == c.origin);
    CHECK(initial_sample_entry_span(report, cycle_origin(report)) == c.span);
  }
}

TEST_CASE("later samples never move the origin") {
  // The second samples read 10 and 5, far below the entries 1000 and 1200, yet only the first
  // sample of each tile counts.
  const ProfileReport report = entries({{{1000, 1100}, {10, 20}}, {{1200, 1300}, {5, 6}}});
  CHECK(cycle_origin(report) == 1000);
  CHECK(initial_sample_entry_span(report, 1000) == 200);
}

TEST_CASE("placement crops the common entry span from every sample") {
  struct Case {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t base;
    std::uint64_t crop;
    detail::Placement expected;
  };
  // Each reading is taken relative to base, then crop is subtracted with a floor of zero: 1000 to
  // 1100 gives 0 to 100, and a crop of 50 leaves 0 to 50.
  const auto [start, end, base, crop, expected] = GENERATE(values<Case>({
      {1000, 1100, 1000, 50, {0, 50, 50}},                // starts before the crop point
      {1100, 1300, 1000, 50, {50, 250, 200}},             // wholly after it: shifted
      {1050, 1200, 1000, 50, {0, 150, 150}},              // starts at it
      {1000, 1040, 1000, 50, {0, 0, 0}},                  // wholly inside the crop
      {1000, 1050, 1000, 50, {0, 0, 0}},                  // ends exactly at it
      {1100, 1300, 1000, 0, {100, 300, 200}},             // shared clock
      {4294967196U, 100, 4294967196U, 150, {0, 50, 50}},  // across the wrap
      {50, 250, 4294967196U, 150, {0, 200, 200}},
      {900, 950, 1000, 0, {4294967196U, 4294967246U, 50}},  // before the origin: not corrected
  }));
  CAPTURE(start, end, base, crop);
  const detail::Placement placed = detail::place(sample(0, kCompute, "k", start, end), base, crop);
  CHECK(placed.offset == expected.offset);
  CHECK(placed.end == expected.end);
  CHECK(placed.duration == expected.duration);
}

TEST_CASE("the profile span is the latest cropped end of any sample, matched or not") {
  // The origin is 1000 and the entry span 50. The latest end is 1300, so the cropped span is 300 -
  // 50 = 250, and the shared clock keeps all 300.
  const ProfileReport report = entries({{{1000, 1100}, {1100, 1300}}, {{1050, 1200}}});
  Query nothing_matches;
  nothing_matches.kernel = "absent";
  const QueryReport cropped = query(report, nothing_matches);
  CHECK(cropped.matched_sample_count == 0);
  CHECK(cropped.profile_span_cycles == 250);
  nothing_matches.shared_clock = true;
  CHECK(query(report, nothing_matches).profile_span_cycles == 300);
}

}  // namespace
}  // namespace norv_profile
