#include "timeline_view.hpp"

#include <algorithm>

#include "common/thread_pool.hpp"

namespace norv_profile::cli {

TimelineView timeline_view(std::vector<Lane> lanes, std::uint64_t from, std::uint64_t to,
                           std::size_t width) {
  std::stable_sort(lanes.begin(), lanes.end(),
                   [](const Lane& a, const Lane& b) { return a.physical_tile < b.physical_tile; });
  const std::uint64_t length = to - from;
  TimelineView view{.from = from,
                    .to = to,
                    .bucket_cycles = (length + width - 1) / width,
                    .bucket_count = 0,
                    .lanes = std::vector<LaneView>(lanes.size())};
  view.bucket_count =
      static_cast<std::size_t>((length + view.bucket_cycles - 1) / view.bucket_cycles);
  // The lanes are independent, and their buckets the larger part of the work.
  detail::for_each_job(
      lanes.size(), detail::threads_or_machine(0), [&](std::size_t i, std::size_t /*worker*/) {
        Lane& lane = lanes[i];
        LaneView& out = view.lanes[i];
        out.physical_tile = lane.physical_tile;
        out.sample_count = lane.samples.size();
        if (lane.samples.size() * kBucketsPerListedSample <= view.bucket_count) {
          out.samples = std::move(lane.samples);
        } else {
          out.buckets = std::move(lane_pyramid(lane.samples, from, to, {view.bucket_cycles})[0]);
        }
      });
  return view;
}

}  // namespace norv_profile::cli
