// Comparing two runs: the answers of one query over a base profile and a candidate profile, side
// by side per group, with the change of each figure.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <norv_profile/query.hpp>

namespace norv_profile {

struct FigureChange {
  double base;
  double candidate;
  double absolute;                 // candidate - base
  std::optional<double> relative;  // absolute / base, a fraction; unset when base is 0

  friend bool operator==(const FigureChange&, const FigureChange&) = default;
};

// One group of either report. A side where the group is absent ("added" when the base lacks it,
// "removed" when the candidate does) counts as 0 in every change.
struct GroupComparison {
  std::string name;
  std::map<std::string, std::string> dimensions;  // the base's, or the candidate's when added
  std::optional<GroupSummary> base;
  std::optional<GroupSummary> candidate;
  FigureChange phase_cycles;
  FigureChange work_cycles;
  FigureChange sample_count;
  FigureChange mean_cycles;
  FigureChange p50_cycles;
  FigureChange p95_cycles;
  FigureChange p99_cycles;
  FigureChange maximum_cycles;

  friend bool operator==(const GroupComparison&, const GroupComparison&) = default;
};

/* One row per group name present in either report. Rows are ordered by the size of the change
 * of the `sort_by` figure, |candidate - base|, largest first, so that a fall ranks like a rise of
 * the same size; by name alone for SortBy::Name; then by name. Integer figures change by their
 * exact difference, rounded to double once.
 *
 * Groups are matched by name only, so both reports must come from the same query (the same
 * grouping, filters and window) over the two profiles; reports of different queries are compared
 * all the same, and the rows mean nothing. A query with a `limit` drops groups from one report
 * that the other may keep: such a group reads as added or removed, so compare unlimited answers
 * and cut the rows instead. Pure and thread-safe. */
[[nodiscard]] std::vector<GroupComparison> compare_reports(const QueryReport& base,
                                                           const QueryReport& candidate,
                                                           SortBy sort_by = SortBy::PhaseCycles);

// The change of the whole run under one query, which no group shows: the rows can all move a
// little while the run as a whole grows by much more.
struct RunComparison {
  FigureChange profile_span_cycles;  // of each report, the whole profile's even with a window
  FigureChange work_cycles;          // the sum of the durations of every matched sample

  friend bool operator==(const RunComparison&, const RunComparison&) = default;
};

// Reports of the same query over two profiles, as for compare_reports. Every matched sample
// belongs to exactly one group, so the work cycles are the sum over the groups, clipped to the
// query's window when it has one. Pure and thread-safe.
[[nodiscard]] RunComparison compare_runs(const QueryReport& base, const QueryReport& candidate);

}  // namespace norv_profile
