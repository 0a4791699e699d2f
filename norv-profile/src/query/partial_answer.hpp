// The answer so far of a query's pass over some tiles: what a part of the tiles yields, what
// merging the parts in their order builds up, and the report a whole answer finishes into.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <norv_profile/query.hpp>
#include <norv_profile/statistics.hpp>

#include "common/byte_io.hpp"
#include "query/distinct_phases.hpp"
#include "query/group_table.hpp"
#include "query/listing.hpp"
#include "query/origin.hpp"

namespace norv_profile::detail {

/* Whole cache lines of its own: the answers of parts lie side by side, and a pass writes into its
 * answer what the neighbour's pass, on another thread, reads at every sample. */
struct alignas(64) PartialAnswer {
  GroupTable groups;
  Listing listing;
  PhaseNumbers phase_numbers;
  std::size_t matched_sample_count = 0;
  std::uint64_t profile_span_cycles = 0;

  explicit PartialAnswer(const Query& asked) : groups(asked), listing(asked.sample_limit) {}

  // Continues this answer with `later`, the answer of the tiles that follow.
  void merge(PartialAnswer& later) {
    std::vector<std::uint32_t> numbers(later.phase_numbers.size());
    for (std::uint32_t number = 0; number < numbers.size(); ++number) {
      numbers[number] = phase_numbers.of(later.phase_numbers.key(number));
    }
    groups.merge(later.groups, [&](std::uint32_t number) { return numbers[number]; });
    listing.merge(later.listing, matched_sample_count);
    matched_sample_count += later.matched_sample_count;
    profile_span_cycles = std::max(profile_span_cycles, later.profile_span_cycles);
  }

  void write(ByteOutput& out) const;
  // Reads what `write` wrote into this answer, which must be new, its texts into `storage`.
  void read(ByteInput& in, std::vector<std::unique_ptr<std::string>>& storage);

  /* The report of the answer of every tile to `asked`; `describe(candidate)` makes the record of
   * a listed sample. Consumes the answer. */
  template <typename Describe>
  QueryReport finish(const Query& asked, std::uint64_t clock_hz, std::size_t tile_count,
                     std::size_t sample_count, Describe describe, std::size_t threads) {
    std::vector<GroupSummary> summaries = groups.finish(clock_hz, Origin(asked), threads);
    std::sort(summaries.begin(), summaries.end(),
              [&](const GroupSummary& left, const GroupSummary& right) {
                return compare_groups(asked.sort_by, left, right) < 0;
              });
    if (asked.limit && *asked.limit < summaries.size()) {
      summaries.erase(summaries.begin() + static_cast<std::ptrdiff_t>(*asked.limit),
                      summaries.end());
    }
    return QueryReport{
        .clock_hz = clock_hz,
        .tile_count = tile_count,
        .sample_count = sample_count,
        .matched_sample_count = matched_sample_count,
        .profile_span_cycles = profile_span_cycles,
        .profile_span_ms = cycles_to_ms(profile_span_cycles, clock_hz),
        .at_offset = asked.at_offset,
        .groups = std::move(summaries),
        .samples = listing.finish(describe),
    };
  }
};

}  // namespace norv_profile::detail
