// Decodes a query, a small report and the limits of a balance, runs query and balance, checks
// what holds for every answer and, on small reports, compares with the reference models; the
// columns of the report answer alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <norv_profile/balance.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/query_partial.hpp>
#include <norv_profile/statistics.hpp>

#include "check.hpp"
#include "input_format.hpp"
#include "model.hpp"
#include "printing.hpp"

namespace norv_profile::fuzz {
namespace {

// The model sorts and copies freely; past this many samples a run would mostly measure it.
constexpr std::size_t kModelSamples = 256;

// Accepts two neighbours whose three keys are all equal, since the last comparison is not strict.
// A later key counts only when the earlier ones tie: durations 40 then 30 pass at once, while 30
// and 30 on tiles 2 then 1 fail whatever their offsets.
bool listed_in_order(const SampleRecord& left, const SampleRecord& right) {
  if (left.duration != right.duration) {
    return left.duration > right.duration;
  }
  if (left.physical_tile != right.physical_tile) {
    return left.physical_tile < right.physical_tile;
  }
  return left.offset <= right.offset;
}

// Judges a summary by its own figures and the profile's span, without going back to the samples,
// so it works on a report of any size.
void check_group(const GroupSummary& group, const QueryReport& result) {
  expect(group.sample_count >= 1, "a group holds a sample");
  expect(group.tile_count >= 1 && group.tile_count <= group.sample_count,
         "a group's tiles are at least one and at most its samples");
  expect(group.phase_count >= 1 && group.phase_count <= group.sample_count,
         "a group's phases are at least one and at most its samples");
  // The comparison is strict because last_offset is an end, one past the last cycle: a sample at
  // 10 that runs 5 cycles gives 10 and 15. The extent check below subtracts the two and relies on
  // this order.
  expect(group.first_offset < group.last_offset, "a group's extent is not empty");
  expect(group.last_offset <= result.profile_span_cycles, "a group ends within the profile");
  expect(group.phase_cycles >= 1, "a group's samples run for some cycles");
  // Phase cycles count overlapping time once, work cycles count it per sample. Samples over 0-10
  // and 5-15 give 15 phase cycles and 20 work cycles; samples over 0-10 and 20-30 give 20 phase
  // cycles within an extent of 30.
  expect(group.phase_cycles <= group.work_cycles, "phase cycles are at most the work cycles");
  expect(group.phase_cycles <= group.last_offset - group.first_offset,
         "phase cycles are at most the group's extent");
  expect(group.p50_cycles <= group.p95_cycles && group.p95_cycles <= group.p99_cycles &&
             group.p99_cycles <= group.maximum_cycles,
         "p50 <= p95 <= p99 <= maximum");
  // Durations between zero and the maximum cannot spread further than the maximum itself. A NaN
  // fails these comparisons too, so it does not pass unnoticed.
  expect(group.stddev_cycles >= 0.0 && group.stddev_cycles <= group.maximum_cycles,
         "the standard deviation is at most the longest sample");
  expect(group.maximum_cycles <= group.phase_cycles, "the longest sample lies in the union");
  // The upper bound divides the work instead of multiplying the maximum by the count, a product
  // that could overflow. With 2 samples, a maximum of 10 and 16 work cycles, 16 / 2 = 8 is within
  // 10. The divisor is not zero because a group holds at least one sample.
  expect(group.maximum_cycles <= group.work_cycles &&
             group.work_cycles / group.sample_count <= group.maximum_cycles,
         "the work is between the longest sample and samples times the longest");
}

void check_window_and_histogram(const Query& q, const GroupSummary& group) {
  // The window's end is exclusive, as a group's is, so equality is allowed: in a window from 100
  // to 200, a sample at 150 that runs 50 cycles ends at 200 and still fits.
  if (q.window) {
    expect(group.first_offset >= q.window->from && group.last_offset <= q.window->to,
           "a group lies within the window");
  }
  if (!q.histogram) {
    expect(group.histogram.empty(), "no histogram unless asked");
    return;
  }
  std::uint64_t counted = 0;
  for (const std::uint64_t count : group.histogram) {
    counted += count;
  }
  expect(counted == group.sample_count, "the histogram counts every sample");
  // Trailing empty buckets are not kept, and a group with samples has at least one bucket. The
  // test for emptiness comes first because back() needs an element.
  expect(!group.histogram.empty() && group.histogram.back() > 0,
         "the histogram ends at a bucket that holds a sample");
}

// Needs no second answer to compare with, so it also covers reports too large for the model. The
// caller has already dealt with empty windows.
void check_invariants(const ProfileReport& report, const Query& q, const QueryReport& result) {
  // Counts the report's samples before any selection, which is what sample_count must equal; the
  // matched count may be smaller.
  std::size_t samples = 0;
  for (const TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
  }
  expect(result.clock_hz == report.clock_hz, "the clock is echoed");
  expect(result.tile_count == report.tiles.size(), "every tile is counted");
  expect(result.sample_count == samples, "every sample is counted");
  expect(result.matched_sample_count <= result.sample_count, "matched <= samples");
  expect(result.at_offset == q.at_offset, "the point in time is echoed");

  expect(!q.limit || result.groups.size() <= *q.limit, "at most `limit` groups");
  std::set<std::string> names;
  std::size_t grouped = 0;
  for (std::size_t g = 0; g < result.groups.size(); ++g) {
    const GroupSummary& group = result.groups[g];
    check_group(group, result);
    check_window_and_histogram(q, group);
    expect(names.insert(group.name).second, "group names are unique");
    grouped += group.sample_count;
    // Comparing neighbours is enough to order the whole list. A result of zero fails as well, so
    // two groups may not tie, whichever order sort_by selects.
    if (g > 0) {
      expect(compare_groups(q.sort_by, result.groups[g - 1], group) < 0,
             "groups are strictly ascending under compare_groups");
    }
  }
  // A list shorter than its limit cannot have been cut, so its groups must add up to all matched
  // samples. With a limit of 3, two groups are the whole list; three may have been cut, and then
  // only the upper bound holds.
  const bool all_groups = !q.limit || result.groups.size() < *q.limit;
  expect(
      all_groups ? grouped == result.matched_sample_count : grouped <= result.matched_sample_count,
      "the groups share out the matched samples");

  expect(result.samples.size() <= q.sample_limit, "at most `sample_limit` listed samples");
  // Pins the exact length: with a limit of 5 and 3 matches, 3 samples are listed; with a limit of
  // 0, none are.
  expect(result.samples.size() == std::min(q.sample_limit, result.matched_sample_count),
         "the listing stops only at its limit");
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    const SampleRecord& listed = result.samples[i];
    expect(listed.duration > 0, "a listed sample has a duration");
    expect(listed.offset + listed.duration <= result.profile_span_cycles,
           "a listed sample ends within the profile");
    expect(!q.window ||
               (listed.offset >= q.window->from && listed.offset + listed.duration <= q.window->to),
           "a listed sample lies within the window");
    expect(i == 0 || listed_in_order(result.samples[i - 1], listed),
           "listed samples are longest first, then by tile and offset");
  }
}

// Goes part by part before comparing the whole, so that a difference is reported by the part it is
// in. Each size is compared before its loop, because the loop walks the expected list and uses the
// same index on the actual one.
void compare_with_model(const QueryReport& actual, const QueryReport& expected) {
  expect(actual.sample_count == expected.sample_count, "model: sample count");
  expect(actual.matched_sample_count == expected.matched_sample_count, "model: matched count");
  expect(actual.profile_span_cycles == expected.profile_span_cycles, "model: profile span");
  expect(actual.groups.size() == expected.groups.size(), "model: number of groups");
  for (std::size_t g = 0; g < expected.groups.size(); ++g) {
    expect_same(actual.groups[g], expected.groups[g], "model: group");
  }
  expect(actual.samples.size() == expected.samples.size(), "model: number of listed samples");
  for (std::size_t i = 0; i < expected.samples.size(); ++i) {
    expect_same(actual.samples[i], expected.samples[i], "model: listed sample");
  }
  // Also covers what is not compared by name above, such as the clock, the tile count and the
  // echoed point in time.
  expect(actual == expected, "model: the whole answer");
}

// Every tile a part of its own, so that an answer merges a partial answer per tile.
std::vector<TileRange> part_per_tile(const ProfileReport& report) {
  std::vector<TileRange> parts;
  for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
    parts.push_back({tile, tile + 1});
  }
  // A report without tiles still gets one empty part. Callers count on that: one finishes the
  // merged state, which exists only if there was a part, and another passes the number of parts as
  // its thread count. Three tiles give 0-1, 1-2 and 2-3, each end exclusive.
  if (parts.empty()) {
    parts.push_back({0, 0});
  }
  return parts;
}

// The columns of the report answer alike, whole and with every tile a part of its own on two
// threads.
void compare_with_columns(const ProfileReport& report, const Query& q, const QueryReport& result) {
  const ColumnarProfile columns = to_columns(report);
  expect(query(columns.view(), q) == result, "columns: the whole answer");
  const std::vector<TileRange> parts = part_per_tile(report);
  expect(query(columns.view(), q, parts, 2) == result, "columns: the answer merged from parts");

  // The same parts as states through their bytes, merged in order.
  std::optional<QueryPartial> whole;
  for (const TileRange& part : parts) {
    QueryPartial state = decode_query_partial(encode(query_partial(columns.view(), q, part)));
    // The first part's state becomes the starting point, so no empty state has to be made up for
    // the merge.
    if (whole) {
      merge(*whole, std::move(state));
    } else {
      whole.emplace(std::move(state));
    }
  }
  expect(finish(std::move(*whole)) == result, "columns: the answer merged from states as bytes");
}

// Expects an answer grouped by kind and not cut by a limit. A kind without a group adds nothing:
// with exchange 30, compute 50 and idle 20, asking for exchange and compute gives 80.
std::uint64_t work_of_kinds(const QueryReport& by_kind, std::initializer_list<std::string> kinds) {
  std::uint64_t cycles = 0;
  for (const GroupSummary& group : by_kind.groups) {
    if (std::find(kinds.begin(), kinds.end(), group.name) != kinds.end()) {
      cycles += group.work_cycles;
    }
  }
  return cycles;
}

/* What holds for every balance, checked on reports of any size: its sums against the work of the
 * query's kind groups over the same selection (busy is exchange and compute, waiting is
 * synchronization and idle), each step's figures against each other, and the lists' limits,
 * orders and sums. */
void check_balance(const ProfileReport& report, const Query& q, const BalanceLimits& limits,
                   const BalanceReport& result) {
  // The copy keeps the query's selection and window, so both answers cover the same samples. The
  // limit has to go, since a kind group cut from the list would make the sums below fall short.
  Query by_kind = q;
  by_kind.group_by = GroupBy::Kind;
  by_kind.limit.reset();
  by_kind.sample_limit = 0;
  by_kind.histogram = false;
  const QueryReport kinds = query(report, by_kind);
  expect(result.clock_hz == report.clock_hz, "balance: the clock is echoed");
  expect(result.busy_cycles == work_of_kinds(kinds, {"exchange", "compute"}),
         "balance: the busy cycles are the work of exchange and compute samples");
  expect(result.waiting_cycles == work_of_kinds(kinds, {"synchronization", "idle"}),
         "balance: the waiting cycles are the work of synchronization and idle samples");
  expect((result.step_count == 0) == (result.busy_cycles + result.waiting_cycles == 0),
         "balance: there are steps exactly when selected samples run for some cycles");
  expect(result.steps.size() == std::min(limits.steps, result.step_count),
         "balance: the steps stop only at their limit");
  // Only upper bounds are possible here, because the report carries no total number of kernels or
  // tiles to compare with, as it does for steps.
  expect(result.kernels.size() <= limits.kernels && result.tiles.size() <= limits.tiles,
         "balance: the kernels and tiles stop at their limits");

  std::uint64_t span = 0;
  std::uint64_t waiting = 0;
  std::uint64_t lost = 0;
  std::uint64_t excess = 0;
  for (std::size_t at = 0; at < result.steps.size(); ++at) {
    const StepBalance& step = result.steps[at];
    expect(step.tile_count >= 1, "balance: a step has a tile");
    expect(step.span_cycles >= 1, "balance: a step runs for some cycles");
    expect(step.first_offset + step.span_cycles <= kinds.profile_span_cycles,
           "balance: a step ends within the profile");
    expect(!q.window || (step.first_offset >= q.window->from &&
                         step.first_offset + step.span_cycles <= q.window->to),
           "balance: a step lies within the window");
    expect(step.second_busy_cycles <= step.critical_busy_cycles,
           "balance: the critical tile is the busiest");
    expect(step.tile_count > 1 || (step.second_busy_cycles == 0 && step.lost_tile_cycles == 0),
           "balance: a step of one tile has no second tile and loses nothing");
    expect(step.mean_busy_cycles <= static_cast<double>(step.critical_busy_cycles),
           "balance: the mean is at most the critical tile's busy cycles");
    // With 3 tiles and a critical tile busy for 100 cycles, the bound is 2 * 100 = 200. The
    // subtraction cannot wrap, since a step has at least one tile.
    expect(step.lost_tile_cycles <= (step.tile_count - 1) * step.critical_busy_cycles,
           "balance: the others lose at most the critical tile's busy cycles each");
    expect(!step.critical_kernel || step.critical_busy_cycles >= 1,
           "balance: a critical kernel ran on the critical tile");
    if (at > 0) {
      // Phase and epoch break ties between equal spans, and the comparison is strict, so the same
      // step cannot appear twice in a row.
      const StepBalance& before = result.steps[at - 1];
      expect(before.span_cycles > step.span_cycles ||
                 (before.span_cycles == step.span_cycles &&
                  std::pair(before.phase, before.epoch) < std::pair(step.phase, step.epoch)),
             "balance: steps are longest first, then by phase and epoch");
    }
    span += step.span_cycles;
    waiting += step.waiting_cycles;
    lost += step.lost_tile_cycles;
    // The excess is the critical tile's lead over the second: 100 and 80 busy cycles give 20. In a
    // step of one tile the second is 0, so all its busy cycles are excess.
    excess += step.critical_busy_cycles - step.second_busy_cycles;
  }
  // The report's sums cover steps beyond the limit too, so they can be added up from the list only
  // when it is complete. Without steps, all four must be zero.
  if (result.steps.size() == result.step_count) {
    expect(span == result.span_cycles && waiting == result.waiting_cycles &&
               lost == result.lost_tile_cycles && excess == result.excess_cycles,
           "balance: the sums are those of the steps");
  }

  std::size_t critical_steps = 0;
  for (std::size_t at = 0; at < result.tiles.size(); ++at) {
    const TileBalance& tile = result.tiles[at];
    expect(tile.critical_steps >= 1, "balance: a listed tile set a step");
    critical_steps += tile.critical_steps;
    if (at > 0) {
      const TileBalance& before = result.tiles[at - 1];
      // The tile numbers are swapped between the two sides, so one comparison checks the counts as
      // descending and the number as ascending. For equal counts and excess, tile 2 before tile 7
      // compares 2 < 7 and passes.
      expect(std::tuple(tile.critical_steps, tile.excess_cycles, before.physical_tile) <
                 std::tuple(before.critical_steps, before.excess_cycles, tile.physical_tile),
             "balance: tiles by critical steps, excess, then number");
    }
  }
  expect(critical_steps <= result.step_count, "balance: a step has one critical tile");
  // A list as long as its limit may have been cut, so the equality is required only of a shorter
  // one.
  expect(result.tiles.size() == limits.tiles || critical_steps == result.step_count,
         "balance: every step's critical tile is listed unless the list is cut");
  // The kernels' critical steps are not added up against the step count as the tiles' are, because
  // a step may have no critical kernel.
  for (std::size_t at = 0; at < result.kernels.size(); ++at) {
    const KernelBalance& kernel = result.kernels[at];
    expect(kernel.critical_steps >= 1, "balance: a listed kernel was critical in a step");
    expect(kernel.excess_cycles <= result.excess_cycles &&
               kernel.lost_tile_cycles <= result.lost_tile_cycles,
           "balance: a kernel's share is at most the whole");
    if (at > 0) {
      const KernelBalance& before = result.kernels[at - 1];
      // The kernel names are swapped between the sides as the tile numbers are above: larger
      // excess first, then larger loss, then names ascending.
      expect(std::tie(kernel.excess_cycles, kernel.lost_tile_cycles, before.kernel) <
                 std::tie(before.excess_cycles, before.lost_tile_cycles, kernel.kernel),
             "balance: kernels by excess, lost cycles, then name");
    }
  }
}

// Works like compare_with_model: sums and lists first, to locate a difference, then the whole
// report for what is left, such as the clock.
void compare_balance_with_model(const BalanceReport& actual, const BalanceReport& expected) {
  expect(actual.step_count == expected.step_count, "balance model: number of steps");
  expect(actual.span_cycles == expected.span_cycles && actual.busy_cycles == expected.busy_cycles &&
             actual.waiting_cycles == expected.waiting_cycles &&
             actual.lost_tile_cycles == expected.lost_tile_cycles &&
             actual.excess_cycles == expected.excess_cycles,
         "balance model: the sums");
  expect(actual.steps.size() == expected.steps.size(), "balance model: number of listed steps");
  for (std::size_t at = 0; at < expected.steps.size(); ++at) {
    expect_same(actual.steps[at], expected.steps[at], "balance model: step");
  }
  expect(actual.kernels.size() == expected.kernels.size(), "balance model: number of kernels");
  for (std::size_t at = 0; at < expected.kernels.size(); ++at) {
    expect_same(actual.kernels[at], expected.kernels[at], "balance model: kernel");
  }
  expect(actual.tiles.size() == expected.tiles.size(), "balance model: number of tiles");
  for (std::size_t at = 0; at < expected.tiles.size(); ++at) {
    expect_same(actual.tiles[at], expected.tiles[at], "balance model: tile");
  }
  expect(actual == expected, "balance model: the whole answer");
}

/* The columns balance alike, whole and with every tile a part of its own. Each worker folds the
 * parts it takes into one state, and only the workers' states are merged, so the merge is reached
 * only when a second worker takes a part before the first has run them all. One thread per part
 * makes that likelier than two threads, yet on parts this small it stays rare (a few calls in a
 * hundred): the calling thread runs parts as soon as it has started the others. */
void compare_balance_with_columns(const ProfileReport& report, const Query& q,
                                  const BalanceLimits& limits, const BalanceReport& result) {
  const ColumnarProfile columns = to_columns(report);
  expect(balance(columns.view(), q, limits) == result, "balance columns: the whole answer");
  const std::vector<TileRange> parts = part_per_tile(report);
  expect(balance(columns.view(), q, limits, parts, parts.size()) == result,
         "balance columns: the answer merged from parts");
}

}  // namespace
}  // namespace norv_profile::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv_profile;
  fuzz::ByteSource in(std::span(data, size));
  // The three decoders draw on the same source one after another, so their order is part of the
  // input format: changing it gives existing inputs another meaning.
  const Query q = fuzz::query(in);
  const ProfileReport report = fuzz::report(in);
  const BalanceLimits limits = fuzz::balance_limits(in);

  // A window with equal ends counts as empty, so 5 to 5 is refused like 7 to 5. This comes before
  // the other checks because they need an answer, and here there is none.
  if (q.window && q.window->from >= q.window->to) {
    // Takes the call as a function, so that one helper serves both analyses. Only
    // std::invalid_argument counts as a refusal; an exception of another type passes through and
    // ends the run as a failure.
    const auto refused = [](const auto& analysis) {
      try {
        static_cast<void>(analysis());
      } catch (const std::invalid_argument&) {
        return true;
      }
      return false;
    };
    fuzz::expect(refused([&] { return query(report, q); }), "an empty window is refused");
    fuzz::expect(refused([&] { return balance(report, q, limits); }),
                 "an empty window is refused by the balance");
    return 0;
  }
  const QueryReport result = query(report, q);
  fuzz::check_invariants(report, q, result);
  // Catches answers that depend on something other than the input, such as state left behind by
  // the first run.
  fuzz::expect(query(report, q) == result, "a second run gives the same answer");
  fuzz::compare_with_columns(report, q, result);
  // The limit applies to all samples of the report, not to the matched ones: a report of 300
  // samples skips the model even if the query selects two.
  if (result.sample_count <= fuzz::kModelSamples) {
    fuzz::compare_with_model(result, model::query(report, q));
  }

  const BalanceReport steps = balance(report, q, limits);
  fuzz::check_balance(report, q, limits, steps);
  fuzz::compare_balance_with_columns(report, q, limits, steps);
  // Uses the sample count from the query's answer, so a report is compared with both models or
  // with neither.
  if (result.sample_count <= fuzz::kModelSamples) {
    fuzz::compare_balance_with_model(steps, model::balance(report, q, limits));
  }
  return 0;
}
