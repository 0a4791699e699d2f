// What `norv-profile diff` finds: the answers of one query over a base profile and candidates,
// compared per group and over the whole run, with the order the groups are shown in. The forms of
// `--format` (diff_output.hpp) only print it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The figure of kComparedFigures named `option`; null for none.
[[nodiscard]] const ComparedFigure* find_compared_figure(std::string_view option);

// What the groups are ordered by: the size of the change of one figure, largest first, or the
// name alone.
struct RowOrder {
  std::string_view option;                // the figure's word in the option that chose it
  FigureChange GroupComparison::*change;  // null: by name

  // The order that --sort-by names.
  [[nodiscard]] static RowOrder sorted_by(SortBy sort_by);
  // The order by the figure that --fail-above watches, so that the groups it names come first.
  [[nodiscard]] static RowOrder gated_on(const ComparedFigure& figure);
};

struct CandidateComparison {
  std::string file;
  RunComparison run;
  std::vector<GroupComparison> rows;  // every group, in the order of Comparison::shown uncut
};

struct Comparison {
  std::string base_file;
  Query query;  // the one query run on every file, with the limit that cut `shown`
  RowOrder order;
  std::vector<CandidateComparison> candidates;
  // The groups to show, in order: by the largest change of the order's figure against any
  // candidate, then by name; cut to the query's limit.
  std::vector<std::string> shown;
  std::size_t group_count;  // before the cut
};

// The groups of `candidates` in the order of Comparison::shown, all of them.
[[nodiscard]] std::vector<std::string> comparison_order(
    const std::vector<CandidateComparison>& candidates, const RowOrder& order);

// Compares answers[0], the base's, with each later answer; `names` are the files the answers came
// from. The answers are of `query` without its limit, which cuts the shown groups only.
[[nodiscard]] Comparison compare_answers(std::span<const std::string> names,
                                         std::span<const QueryReport> answers, const Query& query,
                                         const RowOrder& order);

}  // namespace norv_profile::cli
