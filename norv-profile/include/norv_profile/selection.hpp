// The samples a query selects, one by one, placed on its common timeline: what a view of the run
// draws and an export writes, beside the summaries that `query` gives of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

namespace norv_profile {

struct PlacedSample {
  std::uint64_t offset;    // on the query's cropped common timeline, clipped to its window
  std::uint32_t duration;  // above 0: samples of zero length on the timeline are never selected
  std::uint32_t index;     // of the sample in its tile's samples
  std::uint32_t group;     // into TileSelection::group_names

  friend bool operator==(const PlacedSample&, const PlacedSample&) = default;
};

struct TileSelection {
  std::size_t position;  // of the tile in the profile
  std::uint32_t physical_tile;
  std::span<const PlacedSample> samples;  // the tile's selected samples, in the tile's order
  // The names (GroupSummary::name) of the groups met so far, in order of first appearance: every
  // group of `samples` is among them, and the list only grows from one tile to the next.
  std::span<const std::string> group_names;
};

using SelectionVisitor = std::function<void(const TileSelection&)>;

/* Visits every tile of the profile in order, those with nothing selected too, with the samples
 * that `query` selects there: exactly those it counts in `matched_sample_count`, placed and
 * clipped as its figures use them. `limit`, `sort_by`, `sample_limit` and `histogram` play no
 * part. The spans handed out are valid during the visit only. Throws std::invalid_argument for an
 * empty window before visiting anything. */
void for_each_selected_sample(const norv_package::ProfileReport& report, const Query& query,
                              const SelectionVisitor& visit);
void for_each_selected_sample(const ProfileColumns& columns, const Query& query,
                              const SelectionVisitor& visit);

}  // namespace norv_profile
