// The samples a query selects, one by one, against the figures the query gives of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/selection.hpp>

#include "random_profiles.hpp"

namespace norv_profile {
namespace {

// One selected sample copied out of its visit, so that two whole selections can be compared after
// the visits are over. The group is kept as a name, because the number in sample.group is an index
// into the group_names handed over with that tile.
struct Visited {
  std::size_t position;
  std::uint32_t physical_tile;
  PlacedSample sample;
  std::string group;

  friend bool operator==(const Visited&, const Visited&) = default;
};

// Every visit's samples with their group names, checking that the tiles come in order.
template <typename Profile>
std::vector<Visited> selection(const Profile& profile, const Query& query, std::size_t tile_count) {
  std::vector<Visited> visited;
  std::size_t next = 0;
  for_each_selected_sample(profile, query, [&](const TileSelection& tile) {
    // Positions must run 0, 1, 2 without a gap or a repeat. Together with the final check against
    // tile_count, this means a tile with nothing selected still has to be visited.
    REQUIRE(tile.position == next++);
    for (const PlacedSample& sample : tile.samples) {
      // Guards the index into group_names two lines down, which would otherwise read past its end.
      REQUIRE(sample.group < tile.group_names.size());
      visited.push_back(
          {tile.position, tile.physical_tile, sample, tile.group_names[sample.group]});
    }
  });
  REQUIRE(next == tile_count);
  return visited;
}

struct GroupFigures {
  std::size_t samples = 0;
  std::uint64_t work_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  // Starts at the largest value so that the first std::min takes the sample's own offset;
  // last_offset starts at 0 for std::max in the same way.
  std::uint64_t first_offset = UINT64_MAX;
  std::uint64_t last_offset = 0;

  friend bool operator==(const GroupFigures&, const GroupFigures&) = default;
};

TEST_CASE("the selected samples are those the query counts, in its groups, placed as it lists") {
  tests::RandomProfiles random(0x5e1ec7);
  for (int run = 0; run < 300; ++run) {
    CAPTURE(run);
    const ProfileReport report = random.report();
    const ColumnarProfile columns = to_columns(report);
    for (int q = 0; q < 4; ++q) {
      CAPTURE(q);
      Query query = random.query();
      query.limit.reset();  // every group, to compare with
      // The local variable query hides the function of that name, hence the qualified call.
      const QueryReport answer = norv_profile::query(report, query);
      const std::vector<Visited> visited = selection(report, query, report.tiles.size());
      // The row and the column form of one profile must give equal visits, down to the sample
      // indices and group numbers held in PlacedSample.
      REQUIRE(selection(columns.view(), query, report.tiles.size()) == visited);
      REQUIRE(visited.size() == answer.matched_sample_count);

      std::map<std::string, GroupFigures> figures;
      for (const Visited& each : visited) {
        GroupFigures& group = figures[each.group];
        ++group.samples;
        group.work_cycles += each.sample.duration;
        group.maximum_cycles = std::max(group.maximum_cycles, each.sample.duration);
        group.first_offset = std::min(group.first_offset, each.sample.offset);
        // A sample at offset 40 with duration 30 ends at 70, so last_offset is an end and not the
        // start of the last sample.
        group.last_offset = std::max(group.last_offset, each.sample.offset + each.sample.duration);
      }
      // Equal sizes rule out a group that was visited but is missing from the answer; the contains
      // check below covers the other direction, before operator[] could insert an empty entry.
      REQUIRE(figures.size() == answer.groups.size());
      for (const GroupSummary& group : answer.groups) {
        CAPTURE(group.name);
        REQUIRE(figures.contains(group.name));
        REQUIRE(figures[group.name] == GroupFigures{group.sample_count, group.work_cycles,
                                                    group.maximum_cycles, group.first_offset,
                                                    group.last_offset});
      }

      // The listing is the longest selected samples, ties in tile and offset order.
      std::vector<Visited> longest = visited;
      // Durations are swapped between the two tuples, which sorts them in descending order while
      // tile and offset ascend: 250 comes before 100, and of two 100s tile 2 comes before tile 5.
      // The stable sort leaves full ties in visit order.
      std::stable_sort(longest.begin(), longest.end(), [](const Visited& a, const Visited& b) {
        return std::tuple(b.sample.duration, a.physical_tile, a.sample.offset) <
               std::tuple(a.sample.duration, b.physical_tile, b.sample.offset);
      });
      // The limit may exceed the number of samples, so the resize must only ever shrink.
      longest.resize(std::min(longest.size(), query.sample_limit));
      REQUIRE(longest.size() == answer.samples.size());
      for (std::size_t at = 0; at < longest.size(); ++at) {
        const Visited& sample = longest[at];
        const SampleRecord& listed = answer.samples[at];
        REQUIRE(std::tuple(sample.physical_tile, sample.sample.offset, sample.sample.duration) ==
                std::tuple(listed.physical_tile, listed.offset, listed.duration));
        // The step is looked up by position, since physical tile numbers may repeat within a
        // report.
        const ProfileStep& step = report.tiles[sample.position].samples[sample.sample.index].step;
        REQUIRE(std::tuple(step.phase, step.epoch, step.operation, step.kernel) ==
                std::tuple(listed.phase, listed.epoch, listed.operation, listed.kernel));
      }
    }
  }
}

TEST_CASE("an empty window is refused before any tile is visited") {
  tests::RandomProfiles random(7);
  const ProfileReport report = random.report();
  Query query;
  // From equals to, so the window holds no cycle. The flag shows that the exception comes before
  // the first callback, not after some tiles were already handed out.
  query.window = TimeWindow{5, 5};
  bool visited = false;
  REQUIRE_THROWS_AS(
      for_each_selected_sample(report, query, [&](const TileSelection&) { visited = true; }),
      std::invalid_argument);
  REQUIRE_FALSE(visited);
}

}  // namespace
}  // namespace norv_profile
