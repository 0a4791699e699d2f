/*
 * Turns lanes of samples into a view with a bounded number of buckets per lane. The builder fixes
 * the bucket size first, converts each lane as it is added, and sorts the lanes when taken. For a
 * query, the sorted tile numbers are cut into parts, each part fills a builder of its own as a
 * separate job, and the resulting lanes are joined in part order.
 */
#include "timeline_view.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/thread_pool.hpp"

namespace norv_profile::cli {

// Rounds up, so the buckets never outnumber `width`: 1000 cycles at width 300 give 4 cycles per
// bucket and 250 buckets. An empty range would make bucket_cycles zero, which is the divisor of
// the next step.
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
  // With 250 buckets, a lane of 31 samples (248) is listed and one of 32 (256) is bucketed. An
  // empty lane always lands here, with no samples and no buckets.
  if (lane.samples.size() * kBucketsPerListedSample <= view_.bucket_count) {
    out.samples = lane.samples;
  } else {
    // One bucket size is asked for, so the pyramid's only level is the one taken.
    out.buckets =
        std::move(lane_pyramid(lane.samples, view_.from, view_.to, {view_.bucket_cycles})[0]);
  }
  view_.lanes.push_back(std::move(out));
}

// Moves the view out, so the builder is spent afterwards. Lanes of the same tile keep the order
// they were added in.
TimelineView TimelineViewBuilder::take() && {
  std::stable_sort(
      view_.lanes.begin(), view_.lanes.end(),
      [](const LaneView& a, const LaneView& b) { return a.physical_tile < b.physical_tile; });
  return std::move(view_);
}

namespace {

std::uint32_t physical_tile_of(const norv_package::ProfileReport& report, std::size_t position) {
  return report.tiles[position].physical_tile;
}
std::uint32_t physical_tile_of(const ProfileColumns& columns, std::size_t position) {
  return columns.tiles[position].physical_tile;
}

template <typename Source>
TimelineView view_of(const Source& source, const Query& query, const QueryReport& answer,
                     std::uint64_t from, std::uint64_t to, std::size_t width, std::size_t threads) {
  // Every position's tile number, sorted; a part takes whole runs of equal numbers, so that each
  // lane falls into one part, and the parts' lanes follow each other in order.
  std::vector<std::uint32_t> tiles(source.tiles.size());
  for (std::size_t position = 0; position < tiles.size(); ++position) {
    tiles[position] = physical_tile_of(source, position);
  }
  std::sort(tiles.begin(), tiles.end());
  // At least one part even without tiles, so that views.front() below exists and carries the range
  // and bucket size.
  const std::size_t parts = std::max<std::size_t>(1, std::min(threads, tiles.size()));
  std::vector<std::size_t> starts;
  for (std::size_t part = 0; part < parts; ++part) {
    std::size_t start = tiles.size() * part / parts;
    // Moves a cut past equal numbers: tiles 1, 1, 1, 2 in two parts would be cut at 2, and are cut
    // at 3 instead.
    while (start > 0 && start < tiles.size() && tiles[start] == tiles[start - 1]) {
      ++start;
    }
    // Cuts pushed onto the same place count once. One pushed to the very end stays, and gives an
    // empty last part, which the job skips.
    if (starts.empty() || start > starts.back()) {
      starts.push_back(start);
    }
  }
  starts.push_back(tiles.size());

  std::vector<TimelineView> views(starts.size() - 1);
  // Each job writes only its own element of the presized `views`, so the results need no lock.
  detail::for_each_job(views.size(), threads, [&](std::size_t part, std::size_t /*worker*/) {
    TimelineViewBuilder builder(from, to, width);
    const auto first = tiles.begin() + static_cast<std::ptrdiff_t>(starts[part]);
    const auto last = tiles.begin() + static_cast<std::ptrdiff_t>(starts[part + 1]);
    if (first != last) {
      const std::uint32_t lowest = *first;
      const std::uint32_t highest = *(last - 1);
      Query of_part = query;
      of_part.tiles.clear();
      for (auto tile = first; tile != last; ++tile) {
        if (query.tiles.empty() || query.tiles.contains(*tile)) {
          of_part.tiles.insert(*tile);
        }
      }
      if (of_part.tiles.empty()) {
        // The query selects none of these tiles (an empty set would select them all): their
        // lanes are empty.
        for (auto tile = first; tile != last; ++tile) {
          builder.add(Lane{.physical_tile = *tile, .samples = {}});
        }
      } else {
        for_each_selected_lane(source, of_part, answer, [&](const Lane& lane) {
          // Keeps a lane outside this part's numbers from being added by several parts.
          if (lane.physical_tile >= lowest && lane.physical_tile <= highest) {
            builder.add(lane);
          }
        });
      }
    }
    views[part] = std::move(builder).take();
  });
  // Every part was built with the same range and width, so the first view's bucket fields hold for
  // the whole, and appending in part order keeps the lanes sorted by tile.
  TimelineView whole = std::move(views.front());
  for (std::size_t part = 1; part < views.size(); ++part) {
    std::move(views[part].lanes.begin(), views[part].lanes.end(), std::back_inserter(whole.lanes));
  }
  return whole;
}

}  // namespace

TimelineView timeline_view(const std::vector<Lane>& lanes, std::uint64_t from, std::uint64_t to,
                           std::size_t width) {
  TimelineViewBuilder builder(from, to, width);
  for (const Lane& lane : lanes) {
    builder.add(lane);
  }
  return std::move(builder).take();
}

TimelineView selected_view(const norv_package::ProfileReport& report, const Query& query,
                           const QueryReport& answer, std::uint64_t from, std::uint64_t to,
                           std::size_t width, std::size_t threads) {
  return view_of(report, query, answer, from, to, width, threads);
}

TimelineView selected_view(const ProfileColumns& columns, const Query& query,
                           const QueryReport& answer, std::uint64_t from, std::uint64_t to,
                           std::size_t width, std::size_t threads) {
  return view_of(columns, query, answer, from, to, width, threads);
}

}  // namespace norv_profile::cli
