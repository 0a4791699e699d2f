#include "timeline_view.hpp"

#include <catch2/catch.hpp>

#include "report_timeline.hpp"

namespace norv_profile::cli {
namespace {

// A lane of `count` back-to-back samples of varied kinds and groups from `from`.
Lane lane_of(std::uint32_t tile, std::uint64_t from, std::size_t count) {
  Lane lane{tile, {}};
  std::uint64_t at = from;
  for (std::size_t i = 0; i < count; ++i) {
    const auto duration = static_cast<std::uint32_t>(3 + (i * 7 + tile) % 11);
    lane.samples.push_back({at, duration, static_cast<std::uint8_t>((i + tile) % 4),
                            static_cast<std::uint8_t>(i % 5), 0});
    at += duration + (i % 3 == 0 ? 2 : 0);
  }
  return lane;
}

}  // namespace

TEST_CASE("timeline view: a busy lane's buckets are the report's level of the same cycles",
          "[serve]") {
  // Lanes of 2,000 samples over about 20,000 cycles, in another order than the tiles'.
  const std::vector<Lane> lanes = {lane_of(7, 0, 2000), lane_of(2, 40, 2000), lane_of(5, 9, 2000)};
  const std::uint64_t from = 0;
  const std::uint64_t to = 20'000;
  const Timeline report = build_timeline(lanes, from, to, kTimelineByteBudget);
  std::size_t compared = 0;
  for (const TimelineLevel& level : report.levels) {
    const TimelineView view = timeline_view(lanes, from, to, level.bucket_count);
    // A level of the report whose cycles are also the fewest that cover the range in its count.
    if (view.bucket_cycles != level.bucket_cycles ||
        2000 * kBucketsPerListedSample <= view.bucket_count) {
      continue;
    }
    INFO("bucket cycles " << level.bucket_cycles);
    REQUIRE(view.bucket_count == level.bucket_count);
    REQUIRE(view.lanes.size() == report.physical_tiles.size());
    for (std::size_t lane = 0; lane < view.lanes.size(); ++lane) {
      CHECK(view.lanes[lane].physical_tile == report.physical_tiles[lane]);
      CHECK(view.lanes[lane].samples.empty());
      const auto first =
          level.buckets.begin() + static_cast<std::ptrdiff_t>(lane * level.bucket_count);
      CHECK(view.lanes[lane].buckets ==
            std::vector<std::uint8_t>(first,
                                      first + static_cast<std::ptrdiff_t>(level.bucket_count)));
    }
    ++compared;
  }
  CHECK(compared >= 3);
}

TEST_CASE("timeline view: lanes with few samples per bucket list them whole", "[serve]") {
  const std::vector<Lane> lanes = {lane_of(1, 100, 3), lane_of(0, 100, 400)};
  const TimelineView view = timeline_view(lanes, 100, 5100, 1600);
  CHECK(view.bucket_cycles == 4);  // 5,000 cycles in at most 1,600 buckets
  CHECK(view.bucket_count == 1250);
  REQUIRE(view.lanes.size() == 2);
  // Tile 0: 400 samples on 1,250 buckets, more than one per eight.
  CHECK(view.lanes[0].physical_tile == 0);
  CHECK(view.lanes[0].sample_count == 400);
  CHECK(view.lanes[0].samples.empty());
  CHECK(view.lanes[0].buckets.size() == 1250);
  CHECK(view.lanes[1].physical_tile == 1);
  CHECK(view.lanes[1].samples == lanes[0].samples);
  CHECK(view.lanes[1].buckets.empty());
}

}  // namespace norv_profile::cli
