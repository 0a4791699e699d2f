/*
 * Compares two query reports group by group and as whole runs. Both group lists are sorted by name
 * through pointers and merged, so a group found on either side yields a row; each row's figures
 * become base, candidate, absolute and relative changes, and the rows are finally ordered by the
 * size of one chosen change. The pointers lead into the reports, which must stay unchanged during
 * the call, while the rows hold copies of the summaries.
 */
#include <norv_profile/compare.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace norv_profile {
namespace {

// `absolute` is passed in because counts and ratios derive it differently. A base of 0 leaves
// `relative` empty, even for 0 to 0; 200 to 250 gives absolute 50 and relative 0.25.
FigureChange change_of(double base, double candidate, double absolute) {
  return {.base = base,
          .candidate = candidate,
          .absolute = absolute,
          .relative = base == 0.0 ? std::nullopt : std::optional<double>(absolute / base)};
}

// The difference of two counts exactly, then rounded once: a difference in double of two large
// counts would round each count first.
FigureChange count_change(std::uint64_t base, std::uint64_t candidate) {
  // Subtracting the smaller count from the larger keeps the unsigned difference from wrapping: 10
  // to 7 is computed as 3, then negated. From 2^53 to 2^53 + 1 this gives 1, where subtracting the
  // two doubles would give 0.
  const double absolute = candidate >= base ? static_cast<double>(candidate - base)
                                            : -static_cast<double>(base - candidate);
  return change_of(static_cast<double>(base), static_cast<double>(candidate), absolute);
}

FigureChange ratio_change(double base, double candidate) {
  return change_of(base, candidate, candidate - base);
}

// `named` is whichever of the two is present (the base when both are).
GroupComparison compare_groups(const GroupSummary& named, const GroupSummary* base,
                               const GroupSummary* candidate) {
  // A missing side is read as a default summary so that every figure still gets a change, while
  // its optional stays empty to tell absence from a present group.
  const GroupSummary none{};
  const GroupSummary& before = base ? *base : none;
  const GroupSummary& after = candidate ? *candidate : none;
  return {
      .name = named.name,
      .dimensions = named.dimensions,
      .base = base ? std::optional(*base) : std::nullopt,
      .candidate = candidate ? std::optional(*candidate) : std::nullopt,
      .phase_cycles = count_change(before.phase_cycles, after.phase_cycles),
      .work_cycles = count_change(before.work_cycles, after.work_cycles),
      .sample_count = count_change(before.sample_count, after.sample_count),
      .mean_cycles = ratio_change(before.mean_cycles, after.mean_cycles),
      .p50_cycles = count_change(before.p50_cycles, after.p50_cycles),
      .p95_cycles = count_change(before.p95_cycles, after.p95_cycles),
      .p99_cycles = count_change(before.p99_cycles, after.p99_cycles),
      .maximum_cycles = count_change(before.maximum_cycles, after.maximum_cycles),
  };
}

// Returns null for Name, which has no figure, so callers must rule that order out before
// dereferencing.
const FigureChange* sort_figure(const GroupComparison& row, SortBy sort_by) {
  switch (sort_by) {
    case SortBy::PhaseCycles:
      return &row.phase_cycles;
    case SortBy::WorkCycles:
      return &row.work_cycles;
    case SortBy::MaximumCycles:
      return &row.maximum_cycles;
    case SortBy::Samples:
      return &row.sample_count;
    case SortBy::Name:
      break;
  }
  return nullptr;
}

// Sorts pointers, which leaves the report's own order untouched and copies no summaries.
std::vector<const GroupSummary*> by_name(const QueryReport& report) {
  std::vector<const GroupSummary*> groups;
  groups.reserve(report.groups.size());
  for (const GroupSummary& group : report.groups) {
    groups.push_back(&group);
  }
  std::sort(groups.begin(), groups.end(), [](const GroupSummary* left, const GroupSummary* right) {
    return left->name < right->name;
  });
  return groups;
}

std::uint64_t work_cycles(const QueryReport& report) {
  std::uint64_t sum = 0;
  for (const GroupSummary& group : report.groups) {
    sum += group.work_cycles;
  }
  return sum;
}

}  // namespace

std::vector<GroupComparison> compare_reports(const QueryReport& base, const QueryReport& candidate,
                                             SortBy sort_by) {
  const std::vector<const GroupSummary*> before = by_name(base);
  const std::vector<const GroupSummary*> after = by_name(candidate);
  std::vector<GroupComparison> rows;
  rows.reserve(std::max(before.size(), after.size()));
  auto left = before.begin();
  auto right = after.begin();
  // Takes the smaller front name each time: base a, c against candidate b, c gives a alone, b
  // alone, then c paired. The end tests come before the name comparisons, so an exhausted side is
  // never dereferenced.
  while (left != before.end() || right != after.end()) {
    if (right == after.end() || (left != before.end() && (*left)->name < (*right)->name)) {
      rows.push_back(compare_groups(**left, *left, nullptr));
      ++left;
    } else if (left == before.end() || (*right)->name < (*left)->name) {
      rows.push_back(compare_groups(**right, nullptr, *right));
      ++right;
    } else {
      rows.push_back(compare_groups(**left, *left, *right));
      ++left;
      ++right;
    }
  }
  // Rows are in name order already, so a stable sort by the size of the change alone leaves
  // equal sizes in name order.
  if (sort_by != SortBy::Name) {
    // Magnitude decides, not sign: a drop of 500 comes before a rise of 300.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const GroupComparison& first, const GroupComparison& second) {
                       return std::abs(sort_figure(first, sort_by)->absolute) >
                              std::abs(sort_figure(second, sort_by)->absolute);
                     });
  }
  return rows;
}

// The span is read from each report, but work is summed over its groups, so no matching by name is
// involved.
RunComparison compare_runs(const QueryReport& base, const QueryReport& candidate) {
  return {
      .profile_span_cycles = count_change(base.profile_span_cycles, candidate.profile_span_cycles),
      .work_cycles = count_change(work_cycles(base), work_cycles(candidate))};
}

}  // namespace norv_profile
