// The analyses read from columns, whole or in parts on several threads or in states that cross
// as bytes, against the same analyses over the records the columns hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/query_partial.hpp>

#include "fixture.hpp"
#include "random_profiles.hpp"

namespace norv_profile {
namespace {

// Ways to cut `tiles` positions into parts: whole, one per tile, and random cuts that leave
// empty parts too.
std::vector<std::vector<TileRange>> partitions(std::size_t tiles, std::mt19937_64& random) {
  std::vector<std::vector<TileRange>> all;
  all.push_back({{0, tiles}});
  std::vector<TileRange> each;
  for (std::size_t t = 0; t < tiles; ++t) {
    each.push_back({t, t + 1});
  }
  all.push_back(each.empty() ? std::vector<TileRange>{{0, 0}} : each);
  for (int cut = 0; cut < 2; ++cut) {
    std::vector<TileRange> parts;
    std::size_t first = 0;
    while (first < tiles || parts.empty()) {
      const std::size_t last =
          std::min(tiles, first + std::uniform_int_distribution<std::size_t>(0, 3)(random));
      parts.push_back({first, last});
      first = last;
    }
    all.push_back(parts);
  }
  return all;
}

// The answer of `query` in states of `parts` that cross as bytes and merge in order.
QueryReport in_states(const ProfileColumns& columns, const Query& query,
                      const std::vector<TileRange>& parts) {
  std::optional<QueryPartial> whole;
  for (const TileRange& part : parts) {
    QueryPartial state = decode_query_partial(encode(query_partial(columns, query, part)));
    if (whole) {
      merge(*whole, std::move(state));
    } else {
      whole.emplace(std::move(state));
    }
  }
  return finish(std::move(*whole));
}

// Several random reports' tiles in one, so that parts hold many groups, phases and listed
// samples, and groups span parts.
ProfileReport larger_report(tests::RandomProfiles& random, std::size_t pieces) {
  ProfileReport report = random.report();
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    for (TileProfile& tile : random.report().tiles) {
      report.tiles.push_back(std::move(tile));
    }
  }
  return report;
}

TEST_CASE("a query over columns answers as over the records, in any parts on any threads") {
  tests::RandomProfiles random(0xc0105);
  std::mt19937_64 cuts(3);
  for (int run = 0; run < 400; ++run) {
    CAPTURE(run);
    const ProfileReport report = larger_report(random, run % 4 == 0 ? 12 : 1);
    const ColumnarProfile columns = to_columns(report);
    for (int q = 0; q < 4; ++q) {
      const Query query = random.query();
      CAPTURE(q);
      const QueryReport expected = norv_profile::query(report, query);
      REQUIRE(norv_profile::query(columns.view(), query) == expected);
      for (const std::vector<TileRange>& parts : partitions(report.tiles.size(), cuts)) {
        CAPTURE(parts.size());
        for (const std::size_t threads : {1, 2, 3}) {
          CAPTURE(threads);
          REQUIRE(norv_profile::query(columns.view(), query, parts, threads) == expected);
        }
        REQUIRE(in_states(columns.view(), query, parts) == expected);
      }
    }
  }
}

/* Tiles of compute samples of kernel "k" one after the other, `gap(i)` cycles apart, the i-th of
 * each tile `duration(i)` long; phases change every 64 samples. */
template <typename Gap, typename Duration>
ProfileReport kernel_run(std::size_t tiles, std::uint32_t samples, Gap gap, Duration duration) {
  ProfileReport report;
  report.clock_hz = 1000000000;
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    TileProfile& profile = report.tiles.emplace_back();
    profile.physical_tile = static_cast<std::uint32_t>(tile);
    std::uint32_t at = static_cast<std::uint32_t>(tile) * 7;
    for (std::uint32_t i = 0; i < samples; ++i) {
      at += gap(i);
      profile.samples.push_back(
          tests::sample(i / 64, ProfileStepKind::Compute, "k", at, at + duration(i)));
      at += duration(i);
    }
  }
  return report;
}

// Groups of more spans than a thread's share are summarised in pieces on every thread: their
// union's marks and their durations' counts merged from the pieces give the answer of one pass.
TEST_CASE("large groups summarised on several threads answer as on one") {
  struct Case {
    const char* what;
    ProfileReport report;
    GroupBy group_by;
  };
  const Case cases[] = {
      {"dense short spans: marked and counted",
       kernel_run(
           4, 40000, [](std::uint32_t i) { return i % 9; },
           [](std::uint32_t i) { return 1 + (i * 7919) % 40; }),
       GroupBy::Kernel},
      {"a few long spans among short ones: sorted and selected",
       kernel_run(
           4, 17000, [](std::uint32_t i) { return i % 5; },
           [](std::uint32_t i) { return i % 1000 == 999 ? 2000000 : 1 + i % 100; }),
       GroupBy::Kernel},
      {"one tile in order: counted",
       kernel_run(
           1, 70000, [](std::uint32_t) { return 3; }, [](std::uint32_t i) { return 1 + i % 300; }),
       GroupBy::Tile},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const ColumnarProfile columns = to_columns(c.report);
    Query query;
    query.group_by = c.group_by;
    query.histogram = true;
    const QueryReport expected = norv_profile::query(c.report, query);
    std::vector<TileRange> each;
    for (std::size_t tile = 0; tile < c.report.tiles.size(); ++tile) {
      each.push_back({tile, tile + 1});
    }
    for (const std::size_t threads : {2, 3, 8}) {
      CAPTURE(threads);
      REQUIRE(norv_profile::query(columns.view(), query, each, threads) == expected);
    }
  }
}

TEST_CASE("the balance over columns answers as over the records, in any parts on any threads") {
  tests::RandomProfiles random(0xba1c);
  std::mt19937_64 cuts(5);
  for (int run = 0; run < 300; ++run) {
    CAPTURE(run);
    const ProfileReport report = larger_report(random, run % 4 == 0 ? 12 : 1);
    const ColumnarProfile columns = to_columns(report);
    const Query query = random.query();
    const BalanceLimits limits{3, 2, 2};
    const BalanceReport expected = balance(report, query, limits);
    REQUIRE(balance(columns.view(), query, limits) == expected);
    for (const std::vector<TileRange>& parts : partitions(report.tiles.size(), cuts)) {
      CAPTURE(parts.size());
      for (const std::size_t threads : {1, 2, 3}) {
        CAPTURE(threads);
        REQUIRE(balance(columns.view(), query, limits, parts, threads) == expected);
      }
    }
  }
}

TEST_CASE("a text equal to a constant name joins the constant's group from columns too") {
  // "(no kernel)" as a kernel text and as the name of the empty kernel; "(missing)" as a metadata
  // value and as the name of a missing entry: one group each, whichever comes first.
  for (const bool constant_first : {true, false}) {
    CAPTURE(constant_first);
    std::vector<std::string> kernels = {"", "(no kernel)"};
    if (!constant_first) {
      std::swap(kernels[0], kernels[1]);
    }
    TileProfile tile{.physical_tile = 0, .samples = {}};
    tile.samples.push_back(tests::sample(0, ProfileStepKind::Compute, kernels[0], 0, 10));
    tile.samples.push_back(tests::sample(0, ProfileStepKind::Compute, kernels[1], 10, 30));
    tile.samples[constant_first ? 0 : 1].step.metadata.clear();
    tile.samples[constant_first ? 1 : 0].step.metadata = {{"block", "(missing)"}};
    const ProfileReport report{.clock_hz = 1, .tiles = {tile}};
    const ColumnarProfile columns = to_columns(report);
    for (const GroupBy group_by : {GroupBy::Kernel, GroupBy::Metadata}) {
      Query query;
      query.group_by = group_by;
      query.metadata_key = "block";
      const QueryReport answer = norv_profile::query(columns.view(), query);
      REQUIRE(answer.groups.size() == 1);
      CHECK(answer.groups[0].sample_count == 2);
      CHECK(answer == norv_profile::query(report, query));
    }
  }
}

TEST_CASE("parts that do not follow each other over all the tiles are refused") {
  tests::RandomProfiles random(5);
  ProfileReport report;
  while (report.tiles.size() < 3) {
    report = random.report();
  }
  const ColumnarProfile columns = to_columns(report);
  const std::size_t tiles = report.tiles.size();
  const std::vector<std::vector<TileRange>> refused = {
      {},                                // no part at all
      {{0, tiles - 1}},                  // stops short
      {{1, tiles}},                      // starts late
      {{0, 1}, {2, tiles}},              // a gap
      {{0, 2}, {1, tiles}},              // an overlap
      {{0, tiles}, {tiles, 0}},          // backwards
      {{0, tiles}, {tiles, tiles + 1}},  // past the end
  };
  for (const std::vector<TileRange>& parts : refused) {
    CAPTURE(parts.size());
    CHECK_THROWS_AS(norv_profile::query(columns.view(), Query{}, parts, 2), std::invalid_argument);
    CHECK_THROWS_AS(balance(columns.view(), Query{}, {}, parts, 2), std::invalid_argument);
  }
}

TEST_CASE("calibration over columns answers as over the records") {
  std::mt19937_64 random(0xca1);
  for (int run = 0; run < 500; ++run) {
    CAPTURE(run);
    const std::vector<ProfileReport> reports = tests::calibration_reports(random);
    std::vector<ColumnarProfile> owned;
    std::vector<ProfileColumns> columns;
    for (const ProfileReport& report : reports) {
      columns.push_back(owned.emplace_back(to_columns(report)).view());
    }
    REQUIRE(calibrate_profiles(std::span<const ProfileColumns>(columns), "t", "b") ==
            calibrate_profiles(std::span<const ProfileReport>(reports), "t", "b"));
  }
  CHECK(calibrate_profiles(std::span<const ProfileColumns>(), "t", "b") ==
        calibrate_profiles(std::span<const ProfileReport>(), "t", "b"));
}

// The columns find a sample's measure by its (kernel, metadata list) pair in rows per kernel, as
// many as fit a bound, and beyond them by a hash: with 20,000 lists the first kernel's row fits
// and the others' do not; with 40,000 no row does. Each pair comes twice, so rows are read too.
TEST_CASE("calibration over columns of many metadata lists answers as over the records") {
  for (const std::uint32_t lists : {20000U, 40000U}) {
    CAPTURE(lists);
    TileProfile tile{0, {}};
    for (std::uint32_t i = 0; i < 2 * lists; ++i) {
      CycleSample sample =
          tests::sample(0, ProfileStepKind::Compute, "k" + std::to_string((i / lists + i) % 3),
                        10 * i, 10 * i + 1 + i % 7);
      sample.step.metadata = {{"block", std::to_string(i % lists)},
                              {"invocations", std::to_string(1 + i % 3)}};
      tile.samples.push_back(std::move(sample));
    }
    const std::vector<ProfileReport> reports = {{.clock_hz = 1000, .tiles = {std::move(tile)}}};
    const ColumnarProfile owned = to_columns(reports.front());
    const std::vector<ProfileColumns> columns = {owned.view()};
    REQUIRE(calibrate_profiles(std::span<const ProfileColumns>(columns), "t", "b") ==
            calibrate_profiles(std::span<const ProfileReport>(reports), "t", "b"));
  }
}

// Random activities on random samples of every kind, so that the side table holds rows that the
// accounting must skip too: samples of other kinds, and exchange samples without activities.
TEST_CASE("exchange role cycles over columns answer as over the records") {
  tests::RandomProfiles random(0xe8c4);
  std::mt19937_64 activities(7);
  const auto below = [&](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(activities);
  };
  std::size_t answered = 0;  // answers with a tile in them: the comparison is not of empty lists
  for (int run = 0; run < 300; ++run) {
    CAPTURE(run);
    ProfileReport report = random.report();
    for (TileProfile& tile : report.tiles) {
      for (CycleSample& sample : tile.samples) {
        sample.step.exchange_event_cycles = below(3) == 0 ? 0 : below(500);
        for (std::uint32_t a = below(4); a > 0; --a) {
          const std::uint32_t start = below(600);
          sample.step.exchange_activities.push_back(
              {.kind = static_cast<ProfileExchangeActivityKind>(below(3)),
               .start_cycle = start,
               .end_cycle = below(5) == 0 ? start - below(20) : start + below(300)});
        }
      }
    }
    const ColumnarProfile columns = to_columns(report);
    for (const std::set<std::uint32_t>& tiles :
         {std::set<std::uint32_t>{}, std::set<std::uint32_t>{0, 2}, std::set<std::uint32_t>{9}}) {
      const std::vector<TileExchangeCycles> expected = tile_exchange_cycles(report, tiles);
      REQUIRE(tile_exchange_cycles(columns.view(), tiles) == expected);
      answered += expected.empty() ? 0 : 1;
    }
  }
  CHECK(answered > 100);
}

}  // namespace
}  // namespace norv_profile
