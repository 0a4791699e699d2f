// The samples a query selects, handed out tile by tile with their group, over either source.

#include <norv_profile/selection.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "query/column_source.hpp"
#include "query/distinct_phases.hpp"
#include "query/group_table.hpp"
#include "query/pass.hpp"
#include "query/plan.hpp"
#include "query/record_source.hpp"

namespace norv_profile {
namespace {

// The selection of `asked`, tile by tile, each sample with the number of its group.
template <typename Source>
void visit_selection(Source& source, const Query& asked, const SelectionVisitor& visit) {
  detail::check_window(asked);
  const detail::Plan plan = detail::prepare_plan(source, asked);
  // The table, the phase numbers and the names live across the loop over the tiles, so a group met
  // in several tiles keeps one number throughout.
  detail::GroupTable groups(asked);
  detail::PhaseNumbers phase_numbers;
  std::vector<std::string> group_names;
  std::vector<PlacedSample> selected;
  std::uint64_t profile_span_cycles = 0;
  for (std::size_t position = 0; position < source.tile_count(); ++position) {
    selected.clear();
    // The range is half-open and holds this one tile, so `selected` fills with its samples alone.
    detail::select_samples(
        source, plan, {position, position + 1}, profile_span_cycles,
        [&](std::size_t /*position*/, std::uint32_t physical_tile, const auto& sample,
            const detail::Placement& placed) {
          // Phase and epoch are packed into one 64-bit key, phase in the high half: phase 2, epoch
          // 3 gives 2 * 2^32 + 3. Without widening first, the shift by 32 would be undefined. The
          // group gets the offset relative to the plan's origin, while the sample below keeps its
          // placed offset.
          const std::uint32_t group = groups.index_of(
              physical_tile, sample, plan.origin.relative(placed.offset),
              phase_numbers.of(std::uint64_t{sample.phase()} << 32 | sample.epoch()));
          selected.push_back(
              {placed.offset, placed.duration, static_cast<std::uint32_t>(sample.index()), group});
        });
    // Names only the groups first met in this tile: with 3 names held and 5 groups known, it adds
    // 3 and 4. The name at place n thus belongs to group n.
    for (std::size_t group = group_names.size(); group < groups.size(); ++group) {
      group_names.push_back(groups.name(group));
    }
    // Called for every tile, even when nothing in it was selected. The names cover all groups met
    // so far, not just this tile's.
    visit({position, source.physical_tile(position), selected, group_names});
  }
}

}  // namespace

void for_each_selected_sample(const norv_package::ProfileReport& report, const Query& asked,
                              const SelectionVisitor& visit) {
  detail::RecordSource source(report);
  visit_selection(source, asked, visit);
}

void for_each_selected_sample(const ProfileColumns& columns, const Query& asked,
                              const SelectionVisitor& visit) {
  detail::ColumnSource source(columns, asked);
  visit_selection(source, asked, visit);
}
}  // namespace norv_profile
