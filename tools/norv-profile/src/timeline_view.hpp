// A range of the timeline as a page draws it at a given width in pixels: per lane, a bucket per
// pixel column, each the kind and group class covering most of it (the report's level-of-detail
// rule, lane_pyramid), or, where a lane has few samples in the range, those samples themselves.
// The page then holds one screenful, however large the profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report_lanes.hpp"
#include "report_timeline.hpp"

namespace norv_profile::cli {

// A lane lists its samples rather than buckets while it has at most one per this many buckets.
inline constexpr std::size_t kBucketsPerListedSample = 8;

struct LaneView {
  std::uint32_t physical_tile;
  std::size_t sample_count;
  // Either the lane's bytes, one per bucket, coded as the report's (report_timeline.hpp)...
  std::vector<std::uint8_t> buckets;
  // ... or, when it has few enough, its samples, their `step` unused.
  std::vector<LaneSample> samples;
};

struct TimelineView {
  std::uint64_t from;
  std::uint64_t to;
  std::uint64_t bucket_cycles;  // the fewest whole cycles that cover [from, to) in `width`
  std::size_t bucket_count;
  std::vector<LaneView> lanes;  // in physical tile order
};

// The view of lanes handed in one at a time, so that a profile of any size needs memory for the
// view and one lane only.
class TimelineViewBuilder {
 public:
  // Over [from, to) (from < to), at `width` buckets at most (width above 0).
  TimelineViewBuilder(std::uint64_t from, std::uint64_t to, std::size_t width);

  // A lane's samples selected in [from, to), in any order of lanes.
  void add(const Lane& lane);

  [[nodiscard]] TimelineView take() &&;

 private:
  TimelineView view_;
};

// The view of `lanes` at once.
[[nodiscard]] TimelineView timeline_view(const std::vector<Lane>& lanes, std::uint64_t from,
                                         std::uint64_t to, std::size_t width);

/* The view of the lanes of what `query` selects (its window [from, to)), `answer` ranking the
 * groups as for_each_selected_lane's: the same view as the lanes handed one at a time to a
 * builder, made on up to `threads` threads, each taking the lanes of a run of tile numbers. */
[[nodiscard]] TimelineView selected_view(const norv_package::ProfileReport& report,
                                         const Query& query, const QueryReport& answer,
                                         std::uint64_t from, std::uint64_t to, std::size_t width,
                                         std::size_t threads);
[[nodiscard]] TimelineView selected_view(const ProfileColumns& columns, const Query& query,
                                         const QueryReport& answer, std::uint64_t from,
                                         std::uint64_t to, std::size_t width, std::size_t threads);

}  // namespace norv_profile::cli
