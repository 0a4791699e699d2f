/*
 * Turns the answers of one query over several profiles into a comparison with one group order for
 * all candidates. compare_answers pairs the first answer with each later one, comparison_order
 * ranks the union of their group names, and the rows are then sorted by that rank. The cut to the
 * query's limit comes last and touches the shown names alone.
 */
#include "diff_comparison.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <norv_profile/frontend/option_words.hpp>

namespace norv_profile::cli {

const ComparedFigure* find_compared_figure(std::string_view option) {
  for (const auto& figure : kComparedFigures) {
    if (figure.option == option) {
      return &figure;
    }
  }
  return nullptr;
}

RowOrder RowOrder::sorted_by(SortBy sort_by) {
  const std::string_view option = frontend::sort_by_name(sort_by);
  switch (sort_by) {
    case SortBy::PhaseCycles:
      return {option, &GroupComparison::phase_cycles};
    case SortBy::WorkCycles:
      return {option, &GroupComparison::work_cycles};
    case SortBy::MaximumCycles:
      return {option, &GroupComparison::maximum_cycles};
    case SortBy::Samples:
      return {option, &GroupComparison::sample_count};
    case SortBy::Name:
      break;
  }
  return {option, nullptr};
}

RowOrder RowOrder::gated_on(const ComparedFigure& figure) {
  return {figure.option, figure.change};
}

// A group ranks by its largest change in either direction: -50 against one candidate and +30
// against another count as 50, ahead of a group at +40. When ordering by name all sizes stay 0,
// and the map's name order survives the stable sort.
std::vector<std::string> comparison_order(const std::vector<CandidateComparison>& candidates,
                                          const RowOrder& order) {
  std::map<std::string, double> largest;
  for (const auto& candidate : candidates) {
    for (const auto& row : candidate.rows) {
      double& size = largest[row.name];
      if (order.change) {
        size = std::max(size, std::fabs((row.*order.change).absolute));
      }
    }
  }
  std::vector<std::pair<std::string, double>> sizes(largest.begin(), largest.end());
  // Stable over a list already sorted by name: equal changes keep the names in order.
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const auto& left, const auto& right) { return left.second > right.second; });
  std::vector<std::string> names;
  names.reserve(sizes.size());
  for (auto& [name, size] : sizes) {
    names.push_back(std::move(name));
  }
  return names;
}

// Needs at least one answer, and a name for each answer at the same index.
Comparison compare_answers(std::span<const std::string> names, std::span<const QueryReport> answers,
                           const Query& query, const RowOrder& order) {
  Comparison comparison{.base_file = names.front(),
                        .query = query,
                        .order = order,
                        .candidates = {},
                        .shown = {},
                        .group_count = 0};
  for (std::size_t i = 1; i < answers.size(); ++i) {
    comparison.candidates.push_back(
        {.file = names[i],
         .run = compare_runs(answers.front(), answers[i]),
         .rows = compare_reports(answers.front(), answers[i], SortBy::Name)});
  }
  comparison.shown = comparison_order(comparison.candidates, order);
  comparison.group_count = comparison.shown.size();
  // The rows in the shown order too, so that whatever walks them (the gate's message) lists the
  // groups as the output does.
  std::map<std::string_view, std::size_t> rank;
  for (std::size_t i = 0; i < comparison.shown.size(); ++i) {
    rank.emplace(comparison.shown[i], i);
  }
  for (auto& candidate : comparison.candidates) {
    std::sort(candidate.rows.begin(), candidate.rows.end(),
              [&](const GroupComparison& left, const GroupComparison& right) {
                return rank.at(left.name) < rank.at(right.name);
              });
  }
  // Must follow the sort: `rank` views the strings in `shown`, and at() throws for a name without
  // a rank. With 10 groups and a limit of 3, `shown` keeps 3 names while group_count and the rows
  // still cover 10.
  if (query.limit && *query.limit < comparison.shown.size()) {
    comparison.shown.resize(*query.limit);
  }
  return comparison;
}

}  // namespace norv_profile::cli
