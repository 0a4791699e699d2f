// The samples a query selects, gathered into the lanes of `norv-profile report`'s timeline, with
// what the page shows of each: its kind, operation, kernel and group, shared by all samples alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

#include "report_timeline.hpp"

namespace norv_profile::cli {

struct ReportStep {
  std::uint8_t kind;
  std::uint32_t operation;  // into SelectedLanes::texts
  std::uint32_t kernel;     // into SelectedLanes::texts; the empty text is no kernel
  std::int32_t group;       // into the answer's groups, -1 for one `limit` left out

  friend bool operator==(const ReportStep&, const ReportStep&) = default;
};

struct SelectedLanes {
  std::vector<Lane> lanes;  // one per tile, in profile order
  std::vector<std::string> texts;
  std::vector<ReportStep> steps;  // LaneSample::step indexes these
};

// The lanes of what `query` selects, `answer` being query()'s answer to it: a sample's group
// class is the rank of its group among the answer's first kTopGroups, or kOtherGroup.
[[nodiscard]] SelectedLanes selected_lanes(const norv_package::ProfileReport& report,
                                           const Query& query, const QueryReport& answer);
[[nodiscard]] SelectedLanes selected_lanes(const ProfileColumns& columns, const Query& query,
                                           const QueryReport& answer);

// The same lanes one at a time, in profile order, their samples' `step` 0: for views that show
// kinds and groups only and need hold no more than a tile. The lane is valid during the call.
using LaneVisitor = std::function<void(const Lane& lane)>;
void for_each_selected_lane(const norv_package::ProfileReport& report, const Query& query,
                            const QueryReport& answer, const LaneVisitor& visit);
void for_each_selected_lane(const ProfileColumns& columns, const Query& query,
                            const QueryReport& answer, const LaneVisitor& visit);

}  // namespace norv_profile::cli
