// The comparison of a base profile with one or more candidates in the forms of
// `norv-profile diff --format`.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <norv_profile/compare.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::cli {

// A figure of a group that the comparison follows: its name on the command line (--on) and in
// JSON and CSV.
struct ComparedFigure {
  std::string_view option;
  std::string_view field;
  FigureChange GroupComparison::*change;
};

inline constexpr std::array<ComparedFigure, 8> kComparedFigures = {{
    {"phase-cycles", "phase_cycles", &GroupComparison::phase_cycles},
    {"work-cycles", "work_cycles", &GroupComparison::work_cycles},
    {"samples", "sample_count", &GroupComparison::sample_count},
    {"mean", "mean_cycles", &GroupComparison::mean_cycles},
    {"p50", "p50_cycles", &GroupComparison::p50_cycles},
    {"p95", "p95_cycles", &GroupComparison::p95_cycles},
    {"p99", "p99_cycles", &GroupComparison::p99_cycles},
    {"maximum", "maximum_cycles", &GroupComparison::maximum_cycles},
}};

struct CandidateComparison {
  std::string file;
  std::vector<GroupComparison> rows;  // every group, as compare_reports orders them
};

struct Comparison {
  std::string base_file;
  Query query;  // the one query run on every file
  std::vector<CandidateComparison> candidates;
  // The groups to show, in order: by the largest change of the sorting figure against any
  // candidate, then by name; cut to the query's limit.
  std::vector<std::string> shown;
  std::size_t group_count;  // before the cut
};

// The groups of `candidates` in the order of Comparison::shown, all of them.
[[nodiscard]] std::vector<std::string> comparison_order(
    const std::vector<CandidateComparison>& candidates, SortBy sort_by);

// {"base", "group_by", "sort_by", "at_offset", "window", "candidates": [{"file", "groups"}]}, each
// group with its status ("both", "added", "removed"), both summaries (null where absent) and the
// change of every figure; the same shape for one candidate as for several.
[[nodiscard]] nlohmann::ordered_json comparison_json(const Comparison& comparison);

// With one candidate, a row per group with the change of every figure; with several, the base's
// phase cycles and mean, then a block of columns per candidate.
void print_comparison_table(std::ostream& out, const Comparison& comparison);
void print_comparison_markdown(std::ostream& out, const Comparison& comparison);

// One row per candidate and group: base, candidate, absolute and relative change of each figure.
void print_comparison_csv(std::ostream& out, const Comparison& comparison);

}  // namespace norv_profile::cli
