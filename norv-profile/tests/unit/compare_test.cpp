/*
 * Checks the comparison of two query reports, group by group. Each report is built from groups
 * whose figures are fixed multiples of one number, so the expected changes can be worked out by
 * hand. The cases cover groups found on one side only, the order of the rows, a report against
 * itself, and counts too large for exact doubles.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/compare.hpp>

#include "printing.hpp"

namespace norv_profile {
namespace {

// A group whose figures all derive from one number, so that a row's changes are easy to read.
GroupSummary group(std::string name, std::uint64_t figure) {
  // A figure of 10 gives 100 phase cycles, 200 work cycles, a mean of 15, and 10, 20, 30 and 40
  // for p50, p95, p99 and the maximum. Four times the figure must fit in 32 bits, or the casts
  // would cut it.
  return {.name = std::move(name),
          .dimensions = {},
          .sample_count = figure,
          .tile_count = 1,
          .phase_count = 1,
          .phase_cycles = figure * 10,
          .phase_ms = 0.0,
          .work_cycles = figure * 20,
          .average_active_tiles = 2.0,
          .mean_cycles = static_cast<double>(figure) * 1.5,
          .p50_cycles = static_cast<std::uint32_t>(figure),
          .p95_cycles = static_cast<std::uint32_t>(figure * 2),
          .maximum_cycles = static_cast<std::uint32_t>(figure * 4),
          .first_offset = 0,
          .last_offset = figure,
          .p99_cycles = static_cast<std::uint32_t>(figure * 3)};
}

QueryReport report_of(std::vector<GroupSummary> groups) {
  return {.clock_hz = 1000,
          .tile_count = 1,
          .sample_count = 0,
          .matched_sample_count = 0,
          .profile_span_cycles = 0,
          .profile_span_ms = 0.0,
          .at_offset = std::nullopt,
          .groups = std::move(groups),
          .samples = {}};
}

std::vector<std::string> names(const std::vector<GroupComparison>& rows) {
  std::vector<std::string> result;
  for (const GroupComparison& row : rows) {
    result.push_back(row.name);
  }
  return result;
}

TEST_CASE("a row per group name, with the change of every figure") {
  // "kept" stands at a different position in each report, so groups have to be matched by name.
  const QueryReport base = report_of({group("kept", 10), group("removed", 4)});
  const QueryReport candidate = report_of({group("added", 1), group("kept", 15)});
  const std::vector<GroupComparison> rows = compare_reports(base, candidate);
  // Phase cycles change by 50 (kept), 40 (removed) and 10 (added).
  REQUIRE(names(rows) == std::vector<std::string>{"kept", "removed", "added"});

  const GroupComparison& kept = rows[0];
  CHECK(kept.base == group("kept", 10));
  CHECK(kept.candidate == group("kept", 15));
  struct Expected {
    const char* figure;
    FigureChange change;
    FigureChange expected;
  };
  // A change lists base, candidate, their difference, and the difference divided by the base.
  // Going from 10 to 15 multiplies each figure by 1.5, so the last number is 0.5 in each row.
  for (const Expected& e : std::vector<Expected>{
           {"phase", kept.phase_cycles, {100, 150, 50, 0.5}},
           {"work", kept.work_cycles, {200, 300, 100, 0.5}},
           {"samples", kept.sample_count, {10, 15, 5, 0.5}},
           {"mean", kept.mean_cycles, {15, 22.5, 7.5, 0.5}},
           {"p50", kept.p50_cycles, {10, 15, 5, 0.5}},
           {"p95", kept.p95_cycles, {20, 30, 10, 0.5}},
           {"p99", kept.p99_cycles, {30, 45, 15, 0.5}},
           {"maximum", kept.maximum_cycles, {40, 60, 20, 0.5}},
       }) {
    CAPTURE(e.figure);
    CHECK(e.change == e.expected);
  }

  const GroupComparison& removed = rows[1];
  CHECK(removed.base.has_value());
  CHECK_FALSE(removed.candidate.has_value());
  // A side without the group counts as 0, so a removed group falls by its whole base, 40, which is
  // -1.0 of it.
  CHECK(removed.phase_cycles == FigureChange{40, 0, -40, -1.0});

  const GroupComparison& added = rows[2];
  CHECK_FALSE(added.base.has_value());
  CHECK(added.candidate == group("added", 1));
  // With a base of 0 there is nothing to divide by, so the relative change is left empty.
  CHECK(added.phase_cycles == FigureChange{0, 10, 10, std::nullopt});
}

TEST_CASE("rows order by the size of the chosen figure's change, then by name") {
  // Phase cycles: a +10, b -30, c +30, d unchanged; samples: a +1, b -3, c +3, d 0.
  const QueryReport base = report_of({group("a", 1), group("b", 5), group("c", 2), group("d", 7)});
  const QueryReport candidate =
      report_of({group("d", 7), group("c", 5), group("b", 2), group("a", 2)});
  struct Case {
    SortBy sort_by;
    std::vector<std::string> order;
  };
  for (const Case& c : std::vector<Case>{
           {SortBy::PhaseCycles, {"b", "c", "a", "d"}},
           {SortBy::Samples, {"b", "c", "a", "d"}},
           {SortBy::Name, {"a", "b", "c", "d"}},
       }) {
    CAPTURE(static_cast<int>(c.sort_by));
    CHECK(names(compare_reports(base, candidate, c.sort_by)) == c.order);
  }
}

TEST_CASE("a report compared with itself changes nothing") {
  // Group b has only zeros in the compared figures, so it covers the empty relative change, while
  // a must give exactly 0.0.
  const QueryReport report = report_of({group("a", 3), group("b", 0)});
  for (const GroupComparison& row : compare_reports(report, report)) {
    CAPTURE(row.name);
    for (const FigureChange& change :
         {row.phase_cycles, row.work_cycles, row.sample_count, row.mean_cycles, row.p50_cycles,
          row.p95_cycles, row.p99_cycles, row.maximum_cycles}) {
      CHECK(change.absolute == 0.0);
      CHECK(change.relative == (change.base == 0.0 ? std::nullopt : std::optional(0.0)));
    }
  }
}

TEST_CASE("counts change by their exact difference") {
  // 2^53 + 1 has no double of its own: converting both counts first would give 0.
  GroupSummary before = group("a", 1);
  // Copied before the work cycles are set, so that the two groups differ in that figure alone.
  GroupSummary after = before;
  after.work_cycles = (std::uint64_t{1} << 53) + 1;
  before.work_cycles = std::uint64_t{1} << 53;
  const auto rows = compare_reports(report_of({before}), report_of({after}));
  REQUIRE(rows.size() == 1);
  // The counts have to be subtracted as integers and only the result converted, which leaves
  // exactly 1.
  CHECK(rows[0].work_cycles.absolute == 1.0);
}

}  // namespace
}  // namespace norv_profile
