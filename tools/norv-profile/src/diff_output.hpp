// The comparison of a base profile with one or more candidates in the forms of
// `norv-profile diff --format`.
#pragma once

#include <iosfwd>

#include <nlohmann/json.hpp>

#include "diff_comparison.hpp"

namespace norv_profile::cli {

// {"base", "group_by", "sort_by", "at_offset", "window", "runs": [{"file", "profile_span_cycles",
// "work_cycles"}], "candidates": [{"file", "groups"}]}: per candidate the change of the whole run,
// then each group with its status ("both", "added", "removed"), both summaries (null where
// absent) and the change of every figure; the same shape for one candidate as for several.
// "sort_by" names the figure the groups are ordered by, in the words of --sort-by or --on.
[[nodiscard]] nlohmann::ordered_json comparison_json(const Comparison& comparison);

// The change of the whole run, then, with one candidate, a row per group with the change of every
// figure; with several, the base's phase cycles and mean, then a block of columns per candidate.
void print_comparison_table(std::ostream& out, const Comparison& comparison);
void print_comparison_markdown(std::ostream& out, const Comparison& comparison);

// Two sections, each under its own header line and the second after an empty line: one row per
// candidate with the change of the whole run, then one row per candidate and group; each change
// as its base, candidate, absolute and relative value.
void print_comparison_csv(std::ostream& out, const Comparison& comparison);

}  // namespace norv_profile::cli
