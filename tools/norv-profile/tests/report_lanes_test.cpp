#include "report_lanes.hpp"

#include <catch2/catch.hpp>

#include <norv_profile/workload.hpp>

namespace norv_profile::cli {
namespace {

// W(3, 40) has ten operations, one per phase of four samples; grouped by operation with a limit
// of three, the other seven groups are left out of the answer.
TEST_CASE("report lanes: every selected sample with its step and group rank, from either source",
          "[report]") {
  const ProfileReport report = workload::whole_run(3, 40);
  Query query;
  query.group_by = GroupBy::Operation;
  query.limit = 3;
  query.shared_clock = true;  // nothing cropped, so that every sample is selected
  const QueryReport answer = norv_profile::query(report, query);
  REQUIRE(answer.groups.size() == 3);

  const SelectedLanes lanes = selected_lanes(report, query, answer);
  REQUIRE(lanes.lanes.size() == report.tiles.size());
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& samples = report.tiles[t].samples;
    const Lane& lane = lanes.lanes[t];
    CHECK(lane.physical_tile == report.tiles[t].physical_tile);
    // No filter, no crop, and no sample of W is empty: the lane holds every sample in order.
    REQUIRE(lane.samples.size() == samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const ProfileStep& step = samples[i].step;
      const LaneSample& placed = lane.samples[i];
      const ReportStep& shown = lanes.steps.at(placed.step);
      INFO("tile " << t << ", sample " << i);
      CHECK(placed.duration == samples[i].end_cycle - samples[i].start_cycle);
      CHECK(placed.kind == static_cast<std::uint8_t>(step.kind));
      CHECK(shown.kind == placed.kind);
      CHECK(lanes.texts.at(shown.operation) == step.operation);
      CHECK(lanes.texts.at(shown.kernel) == step.kernel);
      std::int32_t rank = -1;
      for (std::size_t g = 0; g < answer.groups.size(); ++g) {
        if (answer.groups[g].name == step.operation) {
          rank = static_cast<std::int32_t>(g);
        }
      }
      CHECK(shown.group == rank);
      CHECK(placed.group_class == (rank < 0 ? kOtherGroup : rank));
    }
  }

  const ColumnarProfile columns = to_columns(report);
  const SelectedLanes from_columns = selected_lanes(columns.view(), query, answer);
  CHECK(from_columns.lanes == lanes.lanes);
  CHECK(from_columns.texts == lanes.texts);
  CHECK(from_columns.steps == lanes.steps);
}

}  // namespace
}  // namespace norv_profile::cli
