#include "timeline_view.hpp"

#include <algorithm>

namespace norv_profile::cli {

TimelineViewBuilder::TimelineViewBuilder(std::uint64_t from, std::uint64_t to, std::size_t width)
    : view_{.from = from,
            .to = to,
            .bucket_cycles = (to - from + width - 1) / width,
            .bucket_count = 0,
            .lanes = {}} {
  view_.bucket_count =
      static_cast<std::size_t>((to - from + view_.bucket_cycles - 1) / view_.bucket_cycles);
}

void TimelineViewBuilder::add(const Lane& lane) {
  LaneView out{.physical_tile = lane.physical_tile,
               .sample_count = lane.samples.size(),
               .buckets = {},
               .samples = {}};
  if (lane.samples.size() * kBucketsPerListedSample <= view_.bucket_count) {
    out.samples = lane.samples;
  } else {
    out.buckets =
        std::move(lane_pyramid(lane.samples, view_.from, view_.to, {view_.bucket_cycles})[0]);
  }
  view_.lanes.push_back(std::move(out));
}

TimelineView TimelineViewBuilder::take() && {
  std::stable_sort(
      view_.lanes.begin(), view_.lanes.end(),
      [](const LaneView& a, const LaneView& b) { return a.physical_tile < b.physical_tile; });
  return std::move(view_);
}

TimelineView timeline_view(const std::vector<Lane>& lanes, std::uint64_t from, std::uint64_t to,
                           std::size_t width) {
  TimelineViewBuilder builder(from, to, width);
  for (const Lane& lane : lanes) {
    builder.add(lane);
  }
  return std::move(builder).take();
}

}  // namespace norv_profile::cli
