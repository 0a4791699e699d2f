#include "report_timeline.hpp"

#include <catch2/catch.hpp>

namespace norv_profile::cli {
namespace {

constexpr std::uint8_t kExchange = 0;
constexpr std::uint8_t kCompute = 1;
constexpr std::uint8_t kSync = 2;
constexpr std::uint8_t kIdle = 3;

std::uint8_t bucket(std::uint8_t kind, std::uint8_t group) {
  return static_cast<std::uint8_t>(kind << kBucketKindShift | group);
}

// Back-to-back samples of `duration` cycles from `from`, all compute of group 0.
std::vector<LaneSample> run_of(std::uint64_t from, std::size_t count, std::uint32_t duration) {
  std::vector<LaneSample> samples;
  for (std::size_t i = 0; i < count; ++i) {
    samples.push_back({from + i * duration, duration, kCompute, 0, 0});
  }
  return samples;
}

TEST_CASE("report timeline: each bucket takes the kind and group covering most of it", "[report]") {
  struct Case {
    const char* name;
    std::vector<LaneSample> samples;
    std::vector<std::uint64_t> bucket_cycles;
    std::uint64_t to;
    std::vector<std::vector<std::uint8_t>> levels;
  };
  // The timeline starts at 100, so that offsets are measured from it; the last bucket of a
  // level may be cut short by the timeline's end.
  const std::vector<Case> cases = {
      {"majorities, a partial last bucket and an uncovered one",
       {{100, 5, kCompute, 0, 0}, {105, 3, kExchange, 2, 1}, {111, 1, kIdle, kOtherGroup, 2}},
       {8, 4},
       112,
       {{bucket(kCompute, 0), bucket(kEmptyKind, kEmptyGroup)},
        {bucket(kCompute, 0), bucket(kExchange, 2), bucket(kEmptyKind, kEmptyGroup)}}},
      {"kinds too split to outweigh the gap while their group is not",
       {{100, 3, kCompute, 1, 0}, {103, 3, kSync, 1, 0}},
       {10},
       110,
       {{bucket(kEmptyKind, 1)}}},
      {"a sample that starts before the timeline counts from its start",
       {{96, 8, kIdle, 3, 0}},
       {4},
       108,
       {{bucket(kIdle, 3), bucket(kEmptyKind, kEmptyGroup)}}},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    CHECK(lane_pyramid(c.samples, 100, c.to, c.bucket_cycles) == c.levels);
  }
}

TEST_CASE("report timeline: levels go down to the samples within half the budget", "[report]") {
  const std::uint64_t length = std::uint64_t{1} << 20;
  struct Case {
    std::uint32_t duration;
    std::size_t budget;
    std::uint64_t finest_cycles;
  };
  // The coarsest level has 1024 buckets of 1024 cycles. Samples of 16 cycles allow levels down
  // to buckets of 8, all 262,144 bytes of them; a budget of 200,000 stops at the last level
  // that keeps the levels within 100,000 bytes (buckets of 32 cycles, 64,512 bytes). Samples
  // longer than the coarsest buckets need no finer level.
  const std::vector<Case> cases = {
      {16, 10'000'000, 8}, {16, 200'000, 32}, {4096, 10'000'000, 1024}};
  for (const auto& c : cases) {
    INFO("duration " << c.duration << ", budget " << c.budget);
    std::vector<Lane> lanes = {{0, run_of(0, length / c.duration, c.duration)}};
    const Timeline timeline = build_timeline(std::move(lanes), 0, length, c.budget);
    REQUIRE(!timeline.levels.empty());
    CHECK(timeline.levels.front().bucket_cycles == 1024);
    CHECK(timeline.levels.front().bucket_count == 1024);
    CHECK(timeline.levels.back().bucket_cycles == c.finest_cycles);
    for (std::size_t level = 1; level < timeline.levels.size(); ++level) {
      CHECK(timeline.levels[level].bucket_cycles * 2 == timeline.levels[level - 1].bucket_cycles);
      CHECK(timeline.levels[level].buckets.size() == timeline.levels[level].bucket_count);
    }
  }
}

TEST_CASE("report timeline: lanes in physical order, samples encoded while they fit", "[report]") {
  auto make_lanes = [] {
    return std::vector<Lane>{
        {7, {{1000, 300, kCompute, 0, 2}, {1305, 1, kIdle, 1, 200}}},
        {2, run_of(1000, 4, 10)},
    };
  };
  // Tile 2's four samples take 12 bytes, tile 7's two 8: a gap of 5 is zigzagged to 10, 300 and
  // 200 take two bytes each.
  const std::vector<std::uint8_t> tile2 = {0, 10, 0, 0, 10, 0, 0, 10, 0, 0, 10, 0};
  const std::vector<std::uint8_t> tile7 = {0, 0xAC, 0x02, 2, 10, 1, 0xC8, 0x01};
  const std::size_t level_bytes = 2 * 1000;  // two lanes of 1000 one-cycle buckets

  const Timeline all = build_timeline(make_lanes(), 1000, 2000, level_bytes + 20);
  CHECK(all.physical_tiles == std::vector<std::uint32_t>{2, 7});
  CHECK(all.lane_sample_counts == std::vector<std::size_t>{4, 2});
  REQUIRE(all.levels.size() == 1);
  CHECK(all.levels[0].buckets.size() == level_bytes);
  CHECK(all.levels[0].buckets[0] == bucket(kCompute, 0));
  CHECK(all.levels[0].buckets[1000 + 305] == bucket(kIdle, 1));
  CHECK(all.sampled_lanes == 2);
  std::vector<std::uint8_t> both = tile2;
  both.insert(both.end(), tile7.begin(), tile7.end());
  CHECK(all.samples == both);

  const Timeline first = build_timeline(make_lanes(), 1000, 2000, level_bytes + 19);
  CHECK(first.sampled_lanes == 1);
  CHECK(first.samples == tile2);
  CHECK(first.lane_sample_counts == std::vector<std::size_t>{4, 2});
}

TEST_CASE("report timeline: base64 pads the last group", "[report]") {
  CHECK(base64({}).empty());
  CHECK(base64({'M'}) == "TQ==");
  CHECK(base64({'M', 'a'}) == "TWE=");
  CHECK(base64({'M', 'a', 'n'}) == "TWFu");
  CHECK(base64({0xFB, 0xFF}) == "+/8=");
}

}  // namespace
}  // namespace norv_profile::cli
