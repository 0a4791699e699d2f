// The state of one group during a query: what the pass adds per sample, what a later part merges
// in, its bytes in a partial state, and the summary it finishes into.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <norv_profile/filter.hpp>
#include <norv_profile/query.hpp>

#include "common/byte_io.hpp"
#include "common/flat_hash.hpp"
#include "query/distinct_phases.hpp"
#include "query/origin.hpp"
#include "query/packed_spans.hpp"
#include "query/span_log.hpp"

namespace norv_profile::detail {

// Buffers reused across the groups of one query while they finish.
struct SummaryScratch {
  std::vector<std::uint64_t> words;  // the bitmap, the counts of durations, the radix sort's
  std::vector<std::uint64_t> spans;  // a contiguous copy of one group's spans, when needed
};

/* Spans are kept packed (see packed_spans.hpp), which also carries every duration; distinct
 * phase/epoch pairs are counted by their numbers behind a check against the previous sample's
 * number, since samples of one phase tend to come in runs. Distinct tiles need no set when no
 * physical tile repeats in the report: the pass visits each report tile once, so every change of
 * report position is a new tile. Otherwise they go to a set, and only one of `tiles` and
 * `tile_visits` is ever non-zero. Offsets are counted from the query's origin (see Origin), which
 * keeps them below 2^32 as the packing needs. */
struct GroupState {
  // What the pass touches per sample comes first, together in a few cache lines; the key last.
  SpanLog spans;
  std::size_t last_position = std::numeric_limits<std::size_t>::max();
  std::size_t tile_visits = 0;
  std::uint64_t last_start = 0;
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset;
  std::uint64_t last_offset = 0;
  std::uint32_t maximum_cycles = 0;
  std::uint32_t last_phase = 0;
  bool in_order = true;  // every span starts no earlier than the one before
  PhaseSet phases;
  FlatCountingSet tiles;
  GroupKey key;

  GroupState(GroupKey group_key, std::uint64_t offset)
      : first_offset(offset), key(std::move(group_key)) {}

  // Runs once per selected sample, kept inline in the pass like GroupTable::of.
  [[gnu::always_inline]] void add(std::uint64_t offset, std::uint32_t sample_duration,
                                  std::uint32_t tile, std::size_t position, bool tiles_unique,
                                  std::uint32_t phase) {
    add_span(offset, sample_duration);
    if (position != last_position) {
      last_position = position;
      if (tiles_unique) {
        ++tile_visits;
      } else {
        tiles.insert(tile);
      }
    }
    if (phase != last_phase || spans.size() == 1) {
      phases.insert(phase);
      last_phase = phase;
    }
  }

  /* Takes in the samples of `later`, a group of the same identity from a later part of the
   * tiles, as if the pass had gone on into them: the spans follow in their order, and the phase
   * numbers of that part's pass are translated by `number` into this one's. */
  template <typename Number>
  void merge(GroupState& later, Number number) {
    in_order = in_order && span_offset(*later.spans.begin()) >= last_start;
    spans.append(later.spans);
    in_order = in_order && later.in_order;
    last_start = later.last_start;
    last_position = later.last_position;
    tile_visits += later.tile_visits;
    later.tiles.for_each([&](std::uint64_t tile) { tiles.insert(tile); });
    later.phases.for_each([&](std::uint32_t phase) { phases.insert(number(phase)); });
    last_phase = number(later.last_phase);
    work_cycles += later.work_cycles;
    first_offset = std::min(first_offset, later.first_offset);
    last_offset = std::max(last_offset, later.last_offset);
    maximum_cycles = std::max(maximum_cycles, later.maximum_cycles);
  }

  void write(ByteOutput& out) const;

  /* The group `write` wrote; `phases` is the number of phase numbers of the answer it belongs to.
   * What follows from the spans (the sum and the maximum of the durations, the first and last
   * offset, whether they come in order) is added up from them as the pass adds them, rather than
   * read, so that nothing the summary relies on can disagree with them. */
  [[nodiscard]] static GroupState read(ByteInput& in, std::size_t phases);

  /* The group's summary, its offsets counted from the timeline again. Consumes the spans. With
   * more than one scratch, the spans' union and counts are read in pieces on as many threads,
   * one scratch each; the answer is the same. */
  [[nodiscard]] GroupSummary finish(std::uint64_t clock_hz, const Origin& origin, bool histogram,
                                    std::span<SummaryScratch> scratch) &&;

 private:
  // The one place where a span changes the figures that follow from the spans.
  [[gnu::always_inline]] void add_span(std::uint64_t offset, std::uint32_t sample_duration) {
    spans.push_back(pack_span(offset, sample_duration));
    in_order = in_order && offset >= last_start;
    last_start = offset;
    work_cycles += sample_duration;
    first_offset = std::min(first_offset, offset);
    last_offset = std::max(last_offset, offset + sample_duration);
    maximum_cycles = std::max(maximum_cycles, sample_duration);
  }
};

}  // namespace norv_profile::detail
