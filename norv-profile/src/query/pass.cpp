// The query's pass, compiled here once for each source.

#include "query/pass.hpp"

#include <cstddef>
#include <cstdint>

#include "query/column_source.hpp"
#include "query/record_source.hpp"

namespace norv_profile::detail {
namespace {

// Internal linkage, so that the compiler sees the one call of each lambda of the pass and
// inlines it into the loop (as an instantiation with outside linkage, it called the per-sample
// step: 10 % more instructions in a query grouped by phase). The step is forced inline as well:
// the compiler kept it a call, and inline it takes 5 to 13 % off Q2 to Q5 over columns.
template <typename Source>
void pass(const Source& source, const Plan& plan, TileRange range, PartialAnswer& answer) {
  const Origin origin = plan.origin;
  const bool tiles_unique = plan.tiles_unique;
  std::size_t matched_sample_count = answer.matched_sample_count;
  select_samples(
      source, plan, range, answer.profile_span_cycles,
      [&](std::size_t position, std::uint32_t physical_tile, const auto& sample,
          const Placement& placed) __attribute__((always_inline)) {
        const std::uint32_t phase =
            answer.phase_numbers.of(std::uint64_t{sample.phase()} << 32 | sample.epoch());
        const std::uint64_t relative = origin.relative(placed.offset);
        answer.groups.of(physical_tile, sample, relative, phase)
            .add(relative, placed.duration, physical_tile, position, tiles_unique, phase);
        answer.listing.add({placed.offset, physical_tile, placed.duration, matched_sample_count,
                            position, sample.index()});
        ++matched_sample_count;
      });
  answer.matched_sample_count = matched_sample_count;
}

}  // namespace

void run_pass(const RecordSource& source, const Plan& plan, TileRange range,
              PartialAnswer& answer) {
  pass(source, plan, range, answer);
}

void run_pass(const ColumnSource& source, const Plan& plan, TileRange range,
              PartialAnswer& answer) {
  pass(source, plan, range, answer);
}

}  // namespace norv_profile::detail
