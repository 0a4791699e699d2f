#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/query.hpp>
#include <norv_profile/workload.hpp>

#include "fixture.hpp"
#include "model.hpp"
#include "printing.hpp"
#include "random_profiles.hpp"

namespace norv_profile {
namespace {

using tests::sample;
constexpr auto kCompute = ProfileStepKind::Compute;

ProfileReport one_tile(std::uint32_t physical_tile, std::vector<CycleSample> samples) {
  return {.clock_hz = 1000000000, .tiles = {{physical_tile, std::move(samples)}}};
}

TEST_CASE("an empty report gives zero counts and echoes the clock and the point in time") {
  const std::vector<TileProfile> no_tiles;
  const std::vector<TileProfile> empty_tiles = {{4, {}}, {5, {}}, {6, {}}};
  for (const auto& tiles : {no_tiles, empty_tiles}) {
    Query at_point;
    at_point.at_offset = 77;
    at_point.sample_limit = 10;
    const QueryReport result = query({.clock_hz = 5, .tiles = tiles}, at_point);
    CAPTURE(tiles.size());
    CHECK(result.clock_hz == 5);
    CHECK(result.tile_count == tiles.size());
    CHECK(result.sample_count == 0);
    CHECK(result.matched_sample_count == 0);
    CHECK(result.profile_span_cycles == 0);
    CHECK(result.profile_span_ms == 0.0);
    CHECK(result.at_offset == std::optional<std::uint64_t>(77));
    CHECK(result.groups.empty());
    CHECK(result.samples.empty());
  }
}

TEST_CASE("zero-length samples count in the sample count and the span but are never matched") {
  // Tile 2 enters at 1000 and tile 3 at 1100, so tile 2's first sample lies inside the crop.
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{2, {sample(0, kCompute, "a", 1000, 1100), sample(1, kCompute, "a", 1200, 1200)}},
                {3, {sample(0, kCompute, "a", 1100, 1150)}}},
  };
  const QueryReport result = query(report, Query{});
  CHECK(result.sample_count == 3);
  CHECK(result.matched_sample_count == 1);
  CHECK(result.profile_span_cycles == 100);
  REQUIRE(result.groups.size() == 1);
  CHECK(result.groups[0].sample_count == 1);
}

TEST_CASE("samples are listed longest first, then by tile and offset") {
  // Durations 100 (tile 5, offset 0), 100 (tile 2, offset 300), 100 (tile 2, offset 100) and
  // 250 (tile 9, offset 40), all on a shared clock from origin 0.
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{5, {sample(0, kCompute, "a", 0, 100)}},
                {2, {sample(0, kCompute, "a", 300, 400), sample(0, kCompute, "a", 100, 200)}},
                {9, {sample(0, kCompute, "a", 40, 290)}}},
  };
  Query listing;
  listing.shared_clock = true;
  listing.sample_limit =
      GENERATE(std::size_t{2}, std::size_t{4}, std::numeric_limits<std::size_t>::max());
  const QueryReport result = query(report, listing);
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> expected = {
      {9, 40}, {2, 100}, {2, 300}, {5, 0}};
  std::vector<std::pair<std::uint32_t, std::uint64_t>> listed;
  for (const SampleRecord& record : result.samples) {
    listed.emplace_back(record.physical_tile, record.offset);
  }
  CAPTURE(listing.sample_limit);
  CHECK(listed == std::vector(expected.begin(),
                              expected.begin() + std::min<std::size_t>(4, listing.sample_limit)));
}

TEST_CASE("samples equal in duration, tile and offset are listed in pass order") {
  // Many tiles share one physical number and identical readings; only the metadata tells them
  // apart. Enough of them that the listing has to drop candidates while it reads.
  ProfileReport report{.clock_hz = 1, .tiles = {}};
  for (std::uint32_t i = 0; i < 500; ++i) {
    CycleSample twin = sample(0, kCompute, "a", 10, 20);
    twin.step.metadata[0].value = std::to_string(i);
    report.tiles.push_back({7, {twin}});
  }
  Query listing;
  listing.sample_limit = 5;
  const QueryReport result = query(report, listing);
  REQUIRE(result.samples.size() == 5);
  for (std::size_t i = 0; i < 5; ++i) {
    CHECK(result.samples[i].metadata.at(0).value == std::to_string(i));
  }
}

// Long enough that the listing cuts its buffer and then bars later candidates: the orders decide
// whether the best ones come before the cut, after it, or throughout.
TEST_CASE("a long listing keeps the same samples as a full sort, whatever their order") {
  const std::pair<const char*, std::uint32_t (*)(std::uint32_t)> orders[] = {
      {"ascending", [](std::uint32_t i) { return 1 + i; }},
      {"descending", [](std::uint32_t i) { return 1000 - i; }},
      {"zigzag", [](std::uint32_t i) { return 1 + (i % 2 == 0 ? i : 999 - i); }},
      {"plateaus", [](std::uint32_t i) { return 1 + i / 100; }},
  };
  for (const auto& [name, duration] : orders) {
    std::vector<CycleSample> samples;
    std::uint32_t cursor = 0;
    for (std::uint32_t i = 0; i < 1000; ++i) {
      samples.push_back(sample(0, kCompute, "a", cursor, cursor + duration(i)));
      cursor += duration(i) - (i % 3 == 0 ? 1 : 0);  // some overlap, equal offsets never
    }
    Query listing;
    listing.sample_limit = GENERATE(std::size_t{1}, std::size_t{7}, std::size_t{40});
    CAPTURE(name, listing.sample_limit);
    CHECK(query(one_tile(3, samples), listing) == model::query(one_tile(3, samples), listing));
  }
}

TEST_CASE("limits cut the groups and the listing but not the counts") {
  const ProfileReport report =
      one_tile(1, {sample(0, kCompute, "short", 0, 10), sample(1, kCompute, "long", 10, 40),
                   sample(2, kCompute, "middle", 40, 60)});
  Query limited;
  limited.limit = GENERATE(std::size_t{0}, std::size_t{1});
  limited.sample_limit = 1;
  const QueryReport result = query(report, limited);
  CHECK(result.matched_sample_count == 3);
  CHECK(result.groups.size() == *limited.limit);
  if (!result.groups.empty()) {
    CHECK(result.groups[0].name == "long");
  }
  // The listing draws on every selected sample, whatever the group limit removed.
  REQUIRE(result.samples.size() == 1);
  CHECK(result.samples[0].kernel == "long");
}

TEST_CASE("a listed sample carries copies of its step") {
  CycleSample wrapped = sample(3, ProfileStepKind::Idle, "k", 4294967290U, 6);
  wrapped.step.epoch = 2;
  wrapped.step.metadata.push_back({"block", "again"});
  Query listing;
  listing.sample_limit = 1;
  const QueryReport result = query(one_tile(4, {wrapped}), listing);
  REQUIRE(result.samples.size() == 1);
  const SampleRecord expected{.physical_tile = 4,
                              .offset = 0,
                              .duration = 12,
                              .phase = 3,
                              .epoch = 2,
                              .kind = "idle",
                              .operation = "operation 3",
                              .kernel = "k",
                              .metadata = {{"block", "3"}, {"block", "again"}}};
  CHECK(result.samples[0] == expected);
}

TEST_CASE("query agrees with the simple model on random small reports, and leaves them unchanged") {
  tests::RandomProfiles random(0x5eed);
  for (int run = 0; run < 3000; ++run) {
    CAPTURE(run);
    const ProfileReport report = random.report();
    const Query q = random.query();
    const Query query_before = q;
    const ProfileReport report_before = report;

    const QueryReport expected = model::query(report, q);
    const QueryReport actual = query(report, q);
    REQUIRE(actual.groups.size() == expected.groups.size());
    for (std::size_t g = 0; g < expected.groups.size(); ++g) {
      CAPTURE(g, expected.groups[g].name, actual.groups[g].name);
      REQUIRE(actual.groups[g] == expected.groups[g]);
    }
    REQUIRE(actual.samples == expected.samples);
    REQUIRE(actual == expected);

    REQUIRE(q == query_before);
    // Readings and texts a query could touch, tile by tile.
    REQUIRE(report.tiles.size() == report_before.tiles.size());
    for (std::size_t t = 0; t < report.tiles.size(); ++t) {
      const auto& now = report.tiles[t].samples;
      const auto& before = report_before.tiles[t].samples;
      REQUIRE(now.size() == before.size());
      for (std::size_t i = 0; i < now.size(); ++i) {
        REQUIRE(now[i].start_cycle == before[i].start_cycle);
        REQUIRE(now[i].end_cycle == before[i].end_cycle);
        REQUIRE(now[i].step.kernel == before[i].step.kernel);
        REQUIRE(now[i].step.operation == before[i].step.operation);
        REQUIRE(now[i].step.metadata.size() == before[i].step.metadata.size());
      }
    }
  }
}

TEST_CASE("concurrent queries over one report give the single-threaded answer") {
  tests::RandomProfiles random(42);
  ProfileReport report{.clock_hz = 1000000000, .tiles = {}};
  for (int part = 0; part < 40; ++part) {
    for (TileProfile& tile : random.report().tiles) {
      report.tiles.push_back(std::move(tile));
    }
  }
  std::vector<Query> queries;
  for (int i = 0; i < 16; ++i) {
    queries.push_back(random.query());
  }
  std::vector<QueryReport> expected;
  for (const Query& q : queries) {
    expected.push_back(query(report, q));
  }
  std::vector<std::vector<QueryReport>> seen(4);
  std::vector<std::thread> threads;
  for (auto& answers : seen) {
    threads.emplace_back([&] {
      for (const Query& q : queries) {
        answers.push_back(query(report, q));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const auto& answers : seen) {
    CHECK(answers == expected);
  }
}

// Groups with many short, overlapping and touching spans in a narrow range, out of order across
// tiles and now and then within one, measure their union without sorting; the tiles of a report
// are either all distinct, which counts tiles without a set, or repeat. Both against the model.
TEST_CASE("dense groups and distinct or repeated tiles agree with the simple model") {
  std::mt19937_64 random(0xb17);
  const auto below = [&](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
  };
  for (int run = 0; run < 200; ++run) {
    CAPTURE(run);
    const bool repeated_tiles = run % 2 == 1;
    ProfileReport report{.clock_hz = 1000000000, .tiles = {}};
    const std::uint32_t base = run % 4 < 2 ? 1000 : 4294967000U;  // also across the wrap
    for (std::uint32_t t = 0; t < 2 + below(4); ++t) {
      TileProfile tile{.physical_tile = repeated_tiles ? below(2) : 7 - t, .samples = {}};
      std::uint32_t cursor = base + below(300);
      for (std::uint32_t i = 0, samples = 20 + below(60); i < samples; ++i) {
        const std::uint32_t length = 1 + below(130);
        CycleSample s = tests::sample(below(3), static_cast<ProfileStepKind>(below(4)),
                                      below(2) == 0 ? "gemm" : "add", cursor, cursor + length);
        tile.samples.push_back(std::move(s));
        // Mostly forward with overlaps, sometimes exactly touching, sometimes back.
        const std::uint32_t step = below(5);
        cursor = step == 0 ? cursor + length : step == 1 ? cursor - below(64) : cursor + below(40);
      }
      report.tiles.push_back(std::move(tile));
    }
    for (const GroupBy group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Phase, GroupBy::Tile}) {
      CAPTURE(group_by);
      Query q;
      q.group_by = group_by;
      q.shared_clock = run % 3 == 0;
      REQUIRE(query(report, q) == model::query(report, q));
    }
  }
}

// Phase/epoch pairs are numbered in order of first appearance and a group counts the small numbers
// in a bitmap and the rest in a hash set; a pair seen again, early or late, counts once either way.
TEST_CASE("distinct phases are counted exactly, however many a report holds") {
  constexpr std::uint32_t kPairs = 5000;  // beyond what a group's bitmap covers
  ProfileReport report{.clock_hz = 1000000000, .tiles = {{0, {}}, {1, {}}}};
  std::uint32_t cursor = 100;
  const auto add = [&](std::size_t tile, std::uint32_t pair) {
    CycleSample s = tests::sample(pair % 97, kCompute, "gemm", cursor, cursor + 3);
    s.step.epoch = pair / 97;
    report.tiles[tile].samples.push_back(std::move(s));
    cursor += 4;
  };
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t pair = 0; pair < kPairs; ++pair) {
      add(0, round == 0 ? pair : kPairs - 1 - pair);
    }
  }
  cursor = 100;  // both tiles enter together: nothing is cropped
  for (std::uint32_t pair = kPairs; pair-- > 0;) {
    if (pair % 3 == 0) {
      add(1, pair);
    }
  }
  for (const GroupBy group_by : {GroupBy::Kind, GroupBy::Tile}) {
    CAPTURE(group_by);
    Query q;
    q.group_by = group_by;
    const QueryReport result = query(report, q);
    REQUIRE(result == model::query(report, q));
    if (group_by == GroupBy::Kind) {
      CHECK(result.groups.at(0).phase_count == kPairs);
    } else {
      CHECK(result.groups.at(0).phase_count == kPairs);          // tile 0: every pair, twice
      CHECK(result.groups.at(1).phase_count == kPairs / 3 + 1);  // tile 1: every third
    }
  }
}

// The benchmark workload at a small size: groups of hundreds of short samples (durations counted
// rather than selected), kernel-less steps, metadata on every step, tiles entering apart across
// the counter's wrap.
TEST_CASE("query agrees with the simple model on the whole-run workload") {
  const ProfileReport report = workload::whole_run(24, 300);
  for (const GroupBy group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase,
                                 GroupBy::Tile, GroupBy::Metadata}) {
    for (const bool shared_clock : {false, true}) {
      Query q;
      q.group_by = group_by;
      q.metadata_key = "block";
      q.shared_clock = shared_clock;
      q.sample_limit = 50;
      CAPTURE(group_by, shared_clock);
      REQUIRE(query(report, q) == model::query(report, q));
    }
  }
}

}  // namespace
}  // namespace norv_profile

namespace norv_profile {
namespace {

// The figures that windows partitioning the timeline must add up to, per group name.
struct Additive {
  std::uint64_t phase_cycles = 0;
  std::uint64_t work_cycles = 0;
  friend bool operator==(const Additive&, const Additive&) = default;
};

std::map<std::string, Additive> additive_figures(const std::vector<QueryReport>& answers) {
  std::map<std::string, Additive> sums;
  for (const QueryReport& answer : answers) {
    for (const GroupSummary& group : answer.groups) {
      sums[group.name].phase_cycles += group.phase_cycles;
      sums[group.name].work_cycles += group.work_cycles;
    }
  }
  return sums;
}

TEST_CASE("windows over the whole span, or partitioning it, reproduce the unwindowed answer") {
  tests::RandomProfiles random(0x91d0);
  for (int run = 0; run < 500; ++run) {
    CAPTURE(run);
    const ProfileReport report = random.report();
    Query q = random.query();
    q.window.reset();
    q.limit.reset();
    const QueryReport whole = query(report, q);
    if (whole.profile_span_cycles == 0) {
      continue;
    }
    q.window = TimeWindow{0, whole.profile_span_cycles};
    REQUIRE(query(report, q) == whole);

    // Cut the span at three points; samples cut in two are matched in both windows.
    const std::uint64_t span = whole.profile_span_cycles;
    const std::vector<std::uint64_t> cuts = {0, span / 3, span / 2, span - span / 5, span};
    std::vector<QueryReport> parts;
    std::size_t matched = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      if (cuts[i] < cuts[i + 1]) {
        q.window = TimeWindow{cuts[i], cuts[i + 1]};
        parts.push_back(query(report, q));
        matched += parts.back().matched_sample_count;
      }
    }
    REQUIRE(additive_figures(parts) == additive_figures({whole}));
    REQUIRE(matched >= whole.matched_sample_count);
  }
}

TEST_CASE("a window clips its samples and selects only those that overlap it") {
  // One sample of tile 1 at offsets 100 to 200, placed by a zero-length sample at offset 0.
  const ProfileReport report = one_tile(
      1, {sample(0, ProfileStepKind::Idle, "", 1000, 1000), sample(1, kCompute, "k", 1100, 1200)});
  struct Case {
    const char* what;
    TimeWindow window;
    std::optional<std::uint64_t> at_offset;
    std::uint64_t first_offset;  // 0: nothing selected
    std::uint32_t duration;
  };
  const std::vector<Case> cases = {
      {"window before the sample", {0, 100}, {}, 0, 0},
      {"window after the sample", {200, 300}, {}, 0, 0},
      {"window holding the sample", {50, 250}, {}, 100, 100},
      {"window cutting its start", {150, 300}, {}, 150, 50},
      {"window cutting its end", {0, 101}, {}, 100, 1},
      {"window inside the sample", {120, 130}, {}, 120, 10},
      {"point inside the clipped sample", {150, 300}, 160, 150, 50},
      {"point in the sample, before the window", {150, 300}, 120, 150, 50},
      {"point outside the sample, in the window", {50, 300}, 250, 0, 0},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    Query q;
    q.shared_clock = true;
    q.window = c.window;
    q.at_offset = c.at_offset;
    q.sample_limit = 1;
    const QueryReport answer = query(report, q);
    CHECK(answer.sample_count == 2);
    CHECK(answer.profile_span_cycles == 200);
    if (c.duration == 0) {
      CHECK(answer.matched_sample_count == 0);
      CHECK(answer.groups.empty());
      continue;
    }
    REQUIRE(answer.groups.size() == 1);
    const GroupSummary& group = answer.groups[0];
    CHECK(group.first_offset == c.first_offset);
    CHECK(group.last_offset == c.first_offset + c.duration);
    CHECK(group.phase_cycles == c.duration);
    CHECK(group.work_cycles == c.duration);
    CHECK(group.maximum_cycles == c.duration);
    REQUIRE(answer.samples.size() == 1);
    CHECK(answer.samples[0].offset == c.first_offset);
    CHECK(answer.samples[0].duration == c.duration);
  }
}

TEST_CASE("a window past 2^32 on the timeline keeps exact offsets") {
  // The second sample starts 2^32 - 296 cycles after the origin and runs for 2000.
  const ProfileReport report =
      one_tile(1, {sample(0, kCompute, "k", 0, 10), sample(1, kCompute, "k", 4294967000U, 1704)});
  Query q;
  q.shared_clock = true;
  q.window = TimeWindow{4294967296ULL + 100, 4294967296ULL + 300};
  q.histogram = true;
  const QueryReport answer = query(report, q);
  REQUIRE(answer == model::query(report, q));
  REQUIRE(answer.groups.size() == 1);
  CHECK(answer.groups[0].first_offset == 4294967396ULL);
  CHECK(answer.groups[0].last_offset == 4294967596ULL);
  CHECK(answer.groups[0].phase_cycles == 200);
}

TEST_CASE("an empty window is refused before the report is read") {
  const auto [from, to] = GENERATE(table<std::uint64_t, std::uint64_t>({
      {5, 5},
      {6, 5},
      {std::numeric_limits<std::uint64_t>::max(), 0},
  }));
  Query q;
  q.window = TimeWindow{from, to};
  CHECK_THROWS_AS(query(ProfileReport{}, q), std::invalid_argument);
}

TEST_CASE("p99, standard deviation and histogram of a group's durations") {
  // Durations 2, 4, 4, 4, 5, 5, 7, 9: mean 5, population standard deviation exactly 2. Once, the
  // longest exceeds the count and the ranks are selected; twice, the durations are counted.
  struct Case {
    int copies;
    std::uint32_t p99;                     // the lower nearest rank: index (n - 1) * 99 / 100
    std::vector<std::uint64_t> histogram;  // [0,1) [1,2) [2,4) [4,8) [8,16)
  };
  const auto [copies, p99, histogram] = GENERATE(values<Case>({
      {1, 7, {0, 0, 1, 6, 1}},
      {2, 9, {0, 0, 2, 12, 2}},
  }));
  std::vector<CycleSample> samples;
  std::uint32_t cursor = 0;
  for (int copy = 0; copy < copies; ++copy) {
    for (const std::uint32_t length : {2U, 4U, 4U, 4U, 5U, 5U, 7U, 9U}) {
      samples.push_back(sample(0, kCompute, "k", cursor, cursor + length));
      cursor += length;
    }
  }
  Query q;
  q.histogram = true;
  const QueryReport answer = query(one_tile(0, samples), q);
  REQUIRE(answer.groups.size() == 1);
  const GroupSummary& group = answer.groups[0];
  CAPTURE(copies);
  CHECK(group.p99_cycles == p99);
  CHECK(group.stddev_cycles == 2.0);
  CHECK(group.histogram == histogram);

  q.histogram = false;
  CHECK(query(one_tile(0, samples), q).groups[0].histogram.empty());
}

TEST_CASE("the standard deviation stays exact where the durations are large") {
  // Two durations of 2^32 - 1 and 1: a naive double sum of squares loses the low bits.
  const ProfileReport report = one_tile(
      0, {sample(0, kCompute, "k", 0, 4294967295U), sample(0, kCompute, "k", 4294967295U, 0)});
  const QueryReport answer = query(report, Query{});
  REQUIRE(answer.groups.size() == 1);
  CHECK(answer.groups[0].stddev_cycles == (4294967295.0 - 1.0) / 2.0);
}

}  // namespace
}  // namespace norv_profile
