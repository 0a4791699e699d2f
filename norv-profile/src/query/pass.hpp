// The per-sample pass of a query, written once for both forms of a profile: the selection of
// each sample, and the query's pass that adds what it selects to its groups and its listing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <norv_profile/query.hpp>

#include "common/placement.hpp"
#include "query/partial_answer.hpp"
#include "query/plan.hpp"
#include "rules/selector.hpp"

namespace norv_profile::detail {

/* The per-sample selection, once for both forms of a profile. A source hands its samples out
 * tile by tile through a reader, each sample with its readings, its numbers, whether the
 * selector's filters take it (`selected`) and its text group (`text_group`); the records name
 * their texts per sample, the columns answer from what they worked out once per dictionary entry.
 * A reader may leave out samples outside the reach of the window and the point in time, and
 * those of an unselected tile, so long as it returns how far the tile's samples reach.
 * `take(position, physical_tile, sample, placed)` gets every selected sample, placed on the
 * cropped timeline and clipped to the window; `profile_span_cycles` grows to the end of every
 * sample, selected or not, read or not. */
template <typename Source, typename Take>
[[gnu::always_inline]] inline void select_samples(const Source& source, const Plan& plan,
                                                  TileRange range,
                                                  std::uint64_t& profile_span_cycles, Take take) {
  // The plan and the counters are copied to locals for the pass: read through references, they
  // were loaded again after every store to a group, which might have changed them for all the
  // compiler knew (Q2 took 15 to 40 % longer).
  const Selector selector = plan.selector;
  const std::uint32_t shared_base = plan.shared_base;
  const std::uint64_t crop = plan.crop;
  const std::optional<TimeWindow> window = plan.query.window;
  std::uint64_t span = profile_span_cycles;
  typename Source::Reader reader(source, shared_base, reach_of(plan.query, crop));
  // The per-sample step is forced inline into the reader's loops, as the query's and the
  // balance's `take` are into it: left to the compiler, whichever of the two was the larger stayed
  // a call per sample, the sample built on the stack to be read back (a fifth of the step's time
  // went on entering it).
  for (std::size_t position = range.first; position < range.last; ++position) {
    const std::uint32_t physical_tile = source.physical_tile(position);
    const bool tile_selected = selector.selects_tile(physical_tile);
    const std::uint64_t furthest = reader.for_each(
        position, tile_selected, [&](const auto& sample) __attribute__((always_inline)) {
          Placement placed = place(sample.start_cycle(), sample.end_cycle(), shared_base, crop);
          span = std::max(span, placed.end);
          if (!tile_selected || placed.duration == 0 ||
              !sample.selected(selector, placed.offset, placed.duration)) {
            return;
          }
          // The filters see the whole sample, so that windows partitioning the timeline partition
          // every figure too; what is counted is the part inside the window.
          if (window) {
            placed = clip(placed, window->from, window->to);
            if (placed.duration == 0) {
              return;
            }
          }
          take(position, physical_tile, sample, placed);
        });
    span = std::max(span, cropped(furthest, crop));
  }
  profile_span_cycles = span;
}

class RecordSource;
class ColumnSource;

/* The query's pass over the tiles `range` of `source`: every selected sample into its group and
 * the listing of `answer`. A pass over the tiles that follow, into the same answer, continues it;
 * once a part's passes are over, its caller releases the answer's phase rows (PhaseNumbers),
 * which a continued pass would fill again. Compiled once per source, in pass.cpp. */
void run_pass(const RecordSource& source, const Plan& plan, TileRange range, PartialAnswer& answer);
void run_pass(const ColumnSource& source, const Plan& plan, TileRange range, PartialAnswer& answer);

}  // namespace norv_profile::detail
