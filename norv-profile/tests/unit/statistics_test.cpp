/*
 * Checks the measures behind a profile report: covered cycles, percentiles, milliseconds, the
 * order of groups, a group's figures, and the containers that hold spans. The plain functions are
 * pinned to literal values first, and then serve as the reference for the faster ones: percentile
 * for the selected and counted ranks, union_length for the bitmap and the sorted packed spans. The
 * span log is compared with an ordinary vector that receives the same pushes. Random inputs come
 * from generators with fixed seeds, so a failing round can be repeated.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/query.hpp>
#include <norv_profile/statistics.hpp>

#include "common/rank.hpp"
#include "fixture.hpp"
#include "query/packed_spans.hpp"
#include "query/span_log.hpp"

namespace norv_profile {
namespace {

using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST_CASE("union_length counts covered cycles once") {
  struct Case {
    Spans spans;
    std::uint64_t expected;
  };
  // The mixed case traced: {0, 10}, {0, 4} and {3, 11} merge into 0 to 11, which is 11 cycles, and
  // {12, 13} adds 1 after a gap, giving 12. Spans may come in any order.
  const std::vector<Case> cases = {
      {{}, 0},
      {{{5, 15}}, 10},
      {{{0, 10}, {20, 30}}, 20},
      {{{20, 30}, {0, 10}}, 20},
      {{{0, 10}, {10, 20}}, 20},  // touching spans merge
      {{{0, 30}, {5, 10}}, 30},   // nested
      {{{0, 20}, {10, 30}}, 30},  // overlapping
      {{{7, 7}, {7, 7}}, 0},      // empty spans
      {{{0, 10}, {0, 4}, {12, 13}, {3, 11}}, 12},
      // A span that ends before it starts covers nothing, wherever it falls in the order.
      {{{10, 2}}, 0},
      {{{0, 10}, {30, 0}}, 10},
      {{{0, 10}, {5, 2}, {20, 25}}, 15},
      {{{0, 10}, {std::uint64_t{1} << 63, 1}}, 10},
  };
  for (const Case& c : cases) {
    CAPTURE(c.spans);
    CHECK(union_length(c.spans) == c.expected);
  }
}

TEST_CASE("percentile is the lower nearest rank") {
  // The rank is (size - 1) * percentage / 100 rounded down, as an index into the sorted list. For
  // {1, 2, 3, 4} at 50 that is 150 / 100 = 1, the value 2. An empty list gives 0. With three
  // values and a percentage of 2^63 the product wraps to 0, which would pick the minimum instead
  // of the maximum.
  const auto [sorted, percentage, expected] =
      GENERATE(table<std::vector<std::uint32_t>, std::size_t, std::uint32_t>({
          {std::vector<std::uint32_t>{}, 50, 0},
          {{9}, 0, 9},
          {{9}, 95, 9},
          {{9}, 100, 9},
          {{1, 2, 3, 4}, 50, 2},
          {{20, 30}, 50, 20},
          {{20, 30}, 95, 20},
          {{20, 30}, 100, 30},
          // Above 100 is the maximum, also where (size - 1) * percentage would wrap around.
          {{1, 2, 3}, 101, 3},
          {{1, 2, 3}, 200, 3},
          {{1, 2, 3}, std::numeric_limits<std::uint32_t>::max(), 3},
          {{1, 2, 3}, std::size_t{1} << 63, 3},
          {{1, 2, 3}, std::numeric_limits<std::size_t>::max(), 3},
      }));
  CAPTURE(sorted, percentage);
  CHECK(percentile(sorted, percentage) == expected);
}

TEST_CASE("percentiles of the values 1 to 20") {
  std::vector<std::uint32_t> values(20);
  std::iota(values.begin(), values.end(), 1U);
  CHECK(percentile(values, 50) == 10);
  // 19 * 95 / 100 is 18, the index of the value 19: rounding down keeps the 95th percentile of 20
  // values below their maximum.
  CHECK(percentile(values, 95) == 19);
}

TEST_CASE("selected and counted ranks equal the ranks of the sorted list") {
  std::mt19937 random(7);
  for (std::size_t size : {1, 2, 3, 20, 21, 100, 1001}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::uint32_t> values(size);
      for (auto& value : values) {
        // Even rounds draw from 0 to 5, so longer lists are full of ties; odd rounds draw from a
        // wide range, where values are mostly distinct and the counts sparse.
        value =
            std::uniform_int_distribution<std::uint32_t>(0, round % 2 == 0 ? 5 : 1000000)(random);
      }
      // The reference is sorted in a copy, because select_ranks below is given the values
      // themselves as a writable span.
      std::vector<std::uint32_t> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      constexpr std::array<std::size_t, 5> kPercentages = {0, 50, 95, 99, 100};
      // One slot for each value from 0 to the largest, hence the + 1. The maximum is widened first
      // so that the addition is not done in 32 bits. back() needs a non-empty list, and the
      // smallest size here is 1.
      std::vector<std::uint64_t> counts(std::size_t{sorted.back()} + 1, 0);
      detail::count_values(values, std::identity{}, std::span(counts));
      const auto counted = detail::ranks_of_counts(std::span<const std::uint64_t>(counts),
                                                   values.size(), kPercentages);
      const auto selected = detail::select_ranks(std::span(values), kPercentages);
      CAPTURE(size, round);
      for (std::size_t i = 0; i < kPercentages.size(); ++i) {
        CAPTURE(kPercentages[i]);
        CHECK(selected[i] == percentile(sorted, kPercentages[i]));
        CHECK(counted[i] == percentile(sorted, kPercentages[i]));
      }
    }
  }
}

TEST_CASE("cycles_to_ms multiplies before it divides") {
  CHECK(cycles_to_ms(1000000, 1000000000) == 1.0);
  // A clock of 0 Hz gives 0 ms rather than a division by zero.
  CHECK(cycles_to_ms(123, 0) == 0.0);
  CHECK(cycles_to_ms(0, 5) == 0.0);
  // These comparisons are exact on purpose: a different order of operations can change the last
  // bit of the result, and a tolerance would hide that.
  CHECK(cycles_to_ms(1, 3) == 1000.0 / 3.0);
  CHECK(cycles_to_ms(30, 1330000000) == 30.0 * 1000.0 / 1330000000.0);
  // Dividing first gives 6.666666666666666e-07 and 16333.333333333332 here.
  CHECK(cycles_to_ms(1, 1500000000) == 1000.0 / 1500000000.0);
  CHECK(cycles_to_ms(49, 3) == 49000.0 / 3.0);
}

// Puts the same figure into the sample count, phase cycles, work cycles and maximum, so one
// expectation holds whichever of them a test sorts by. The maximum is cast to 32 bits, so the
// figure must fit there.
GroupSummary summary(std::string name, std::uint64_t figure, std::uint64_t first_offset) {
  return {.name = std::move(name),
          .dimensions = {},
          .sample_count = figure,
          .tile_count = 1,
          .phase_count = 1,
          .phase_cycles = figure,
          .phase_ms = 0.0,
          .work_cycles = figure,
          .average_active_tiles = 1.0,
          .mean_cycles = 1.0,
          .p50_cycles = 1,
          .p95_cycles = 1,
          .maximum_cycles = static_cast<std::uint32_t>(figure),
          .first_offset = first_offset,
          .last_offset = first_offset + figure};
}

TEST_CASE("groups order by the chosen figure, then first offset, then name") {
  // The test case runs once for each of these orders; SortBy::Name ignores the figures and has its
  // own case below.
  const auto sort_by =
      GENERATE(SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles, SortBy::Samples);
  CAPTURE(static_cast<int>(sort_by));
  CHECK(std::is_lt(
      compare_groups(sort_by, summary("a", 20, 5), summary("b", 10, 0))));  // larger first
  // The names would give the opposite order here, so this passes only if the offset is compared
  // before the name.
  CHECK(std::is_lt(
      compare_groups(sort_by, summary("b", 10, 0), summary("a", 10, 5))));  // earlier first
  CHECK(std::is_lt(
      compare_groups(sort_by, summary("a", 10, 5), summary("b", 10, 5))));  // then by name
  CHECK(std::is_eq(compare_groups(sort_by, summary("a", 10, 5), summary("a", 10, 5))));
}

TEST_CASE("groups order by name byte-wise under SortBy::Name") {
  // 'B' is 0x42 and 'a' is 0x61, so upper case comes first. The figures and offsets both favour
  // "a", which shows that they do not outrank the name.
  CHECK(std::is_lt(compare_groups(SortBy::Name, summary("B", 1, 9), summary("a", 50, 0))));
  CHECK(std::is_gt(compare_groups(SortBy::Name, summary("ab", 1, 0), summary("a", 1, 0))));
  // The byte 0xc3 is above 'z' (0x7a) only when bytes compare as unsigned; as a signed char it
  // would be negative and come first.
  CHECK(std::is_gt(compare_groups(SortBy::Name, summary("\xc3\xa9", 1, 0), summary("z", 1, 0))));
}

// One group's figures, read through a query on a shared clock from origin 0.
GroupSummary only_group(std::vector<TileProfile> tiles) {
  Query shared;
  shared.shared_clock = true;
  const QueryReport result = query({.clock_hz = 1000000000, .tiles = std::move(tiles)}, shared);
  // REQUIRE ends the test on a mismatch, so groups[0] is not read from an empty list. The tiles
  // passed in must therefore fall into exactly one group.
  REQUIRE(result.groups.size() == 1);
  return result.groups[0];
}

TEST_CASE("a group's statistics") {
  using tests::sample;
  constexpr auto kCompute = ProfileStepKind::Compute;
  SECTION("one sample") {
    const GroupSummary g = only_group({{1, {sample(0, kCompute, "k", 40, 70)}}});
    CHECK(g.sample_count == 1);
    CHECK(g.tile_count == 1);
    CHECK(g.phase_count == 1);
    CHECK(g.phase_cycles == 30);
    CHECK(g.work_cycles == 30);
    CHECK(g.average_active_tiles == 1.0);
    CHECK(g.mean_cycles == 30.0);
    CHECK((g.p50_cycles == 30 && g.p95_cycles == 30 && g.maximum_cycles == 30));
    // The sample runs from cycle 40 to 70 but is reported as 0 to 30: offsets are relative, not
    // raw clock values.
    CHECK(g.first_offset == 0);
    CHECK(g.last_offset == 30);
  }
  SECTION("two tiles over the same span") {
    const GroupSummary g = only_group(
        {{1, {sample(0, kCompute, "k", 0, 10)}}, {2, {sample(0, kCompute, "k", 0, 10)}}});
    // Phase cycles are the union of the spans, 10, while work cycles are their sum, 20; the
    // average of active tiles is their quotient, 20 / 10.
    CHECK(g.phase_cycles == 10);
    CHECK(g.work_cycles == 20);
    CHECK(g.average_active_tiles == 2.0);
    CHECK(g.tile_count == 2);
  }
  SECTION("gaps count in the extent but not in the phase cycles") {
    const GroupSummary g =
        only_group({{1, {sample(0, kCompute, "k", 0, 10), sample(0, kCompute, "k", 20, 30)}}});
    CHECK(g.phase_cycles == 20);
    CHECK(g.first_offset == 0);
    CHECK(g.last_offset == 30);
  }
  SECTION("one phase in two epochs, and a duplicated tile number") {
    CycleSample later = sample(0, kCompute, "k", 10, 20);
    // The same step in another epoch counts as a second phase.
    later.step.epoch = 1;
    const GroupSummary g = only_group(
        {{4, {sample(0, kCompute, "k", 0, 10), later}}, {4, {sample(0, kCompute, "k", 0, 5)}}});
    CHECK(g.phase_count == 2);
    CHECK(g.tile_count == 1);
    CHECK(g.sample_count == 3);
    // The lengths are 10, 10 and 5. Sorted as 5, 10, 10, the median has index 2 * 50 / 100 = 1, so
    // it is 10; the mean is 25 / 3. Both entries for tile 4 count as one tile.
    CHECK(g.p50_cycles == 10);
    CHECK(g.mean_cycles == 25.0 / 3.0);
  }
}

TEST_CASE("packed spans measure their union like the plain intervals") {
  std::mt19937_64 random(11);
  std::vector<std::uint64_t> scratch;
  for (const std::uint64_t widest :
       {std::uint64_t{1} << 8, std::uint64_t{1} << 20, std::uint64_t{1} << 32}) {
    for (const std::size_t count : {1, 2, 500, 5000}) {
      std::vector<std::uint64_t> packed;
      Spans plain;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t offset =
            std::uniform_int_distribution<std::uint64_t>(0, widest - 1)(random);
        // Lengths from within one 64-cycle word to many words.
        const auto length =
            std::uniform_int_distribution<std::uint32_t>(1, i % 2 == 0 ? 70 : 3000)(random);
        packed.push_back(detail::pack_span(offset, length));
        plain.emplace_back(offset, offset + length);
      }
      CAPTURE(widest, count);
      const std::uint64_t expected = union_length(plain);
      // The bitmap has a bit per cycle, so a range of 2^32 cycles would need 512 MiB; there only
      // the sorted path is checked.
      if (widest <= std::uint64_t{1} << 20) {  // the bitmap spans the whole range
        const std::uint64_t first = std::min_element(plain.begin(), plain.end())->first;
        std::uint64_t last = 0;
        // The end has to be searched for separately: a long span that starts early can end after
        // the one that starts last.
        for (const auto& [start, end] : plain) {
          last = std::max(last, end);
        }
        // Marked whole, and in two pieces each marked apart and then merged.
        std::vector<std::uint64_t> whole(detail::mark_words(first, last), 0);
        detail::mark_spans(packed, first, std::span(whole));
        CHECK(detail::marked_length(whole) == expected);
        std::vector<std::uint64_t> later(whole.size(), 0);
        // Cleared because it still holds every mark of the first pass, with which the merged check
        // would pass whatever the pieces held. With a count of 1 the first piece is empty.
        std::fill(whole.begin(), whole.end(), 0);
        const std::span<const std::uint64_t> spans(packed);
        detail::mark_spans(spans.first(count / 2), first, std::span(whole));
        detail::mark_spans(spans.subspan(count / 2), first, std::span(later));
        detail::merge_marks(whole, later);
        CHECK(detail::marked_length(whole) == expected);
      }
      // Sorting reorders packed in place and must come before sorted_union_length. The scratch is
      // kept between rounds, so it also arrives with the size and contents left by an earlier
      // list.
      detail::sort_by_offset(packed, scratch);
      CHECK(std::is_sorted(packed.begin(), packed.end(), [](std::uint64_t a, std::uint64_t b) {
        return detail::span_offset(a) < detail::span_offset(b);
      }));
      CHECK(detail::sorted_union_length(packed) == expected);
    }
  }
}

TEST_CASE("a span log gives back every span in order across its blocks") {
  // The counts fall on and around 64 and 192, where a block may just have filled; 0 checks that an
  // empty log iterates over nothing.
  for (const std::size_t count : {0, 1, 63, 64, 65, 192, 193, 100000}) {
    detail::SpanLog log;
    std::vector<std::uint64_t> pushed;
    for (std::size_t i = 0; i < count; ++i) {
      // Each offset is different, so a span that is lost, repeated or out of place shows up in the
      // comparison.
      pushed.push_back(detail::pack_span(i * 7, static_cast<std::uint32_t>(i % 13 + 1)));
      log.push_back(pushed.back());
    }
    CAPTURE(count);
    CHECK(log.size() == count);
    CHECK(std::vector<std::uint64_t>(log.begin(), log.end()) == pushed);
  }
}

TEST_CASE("a span log that takes over another gives back both logs' spans in order") {
  // Each case: the spans of the later log, pushed first, then of the log that takes it over.
  // The later log's blocks are allocated first, so an allocator that hands out blocks side by
  // side may put the earlier log's first block right after the later log's last: a full last
  // block then ends where the first begins.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {64, 20}, {64, 64}, {192, 1}, {1, 64}, {0, 5}, {5, 0}, {65, 200},
  };
  for (const auto& [later_count, earlier_count] : cases) {
    CAPTURE(later_count, earlier_count);
    std::vector<std::uint64_t> later_spans;
    detail::SpanLog later;
    for (std::size_t i = 0; i < later_count; ++i) {
      // Later spans start at 1000 and earlier ones stay below 200, so a mismatch shows which log a
      // span came from.
      later_spans.push_back(detail::pack_span(1000 + i, 1));
      later.push_back(later_spans.back());
    }
    std::vector<std::uint64_t> expected;
    detail::SpanLog log;
    for (std::size_t i = 0; i < earlier_count; ++i) {
      expected.push_back(detail::pack_span(i, 1));
      log.push_back(expected.back());
    }
    // Taking over empties the other log, as the check on its size below confirms. The cases with a
    // 0 cover an empty log on either side.
    log.append(later);
    expected.insert(expected.end(), later_spans.begin(), later_spans.end());
    CHECK(log.size() == expected.size());
    CHECK(std::vector<std::uint64_t>(log.begin(), log.end()) == expected);
    CHECK(later.size() == 0);
    // And spans pushed after the merge follow them.
    log.push_back(detail::pack_span(5000, 1));
    expected.push_back(detail::pack_span(5000, 1));
    CHECK(std::vector<std::uint64_t>(log.begin(), log.end()) == expected);
  }
}

}  // namespace
}  // namespace norv_profile
