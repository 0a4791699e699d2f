// The words that name groupings, orders and step kinds, for every front end alike: one table
// each, which turns words into values and back and lists them for help texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <norv_package/profile.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::frontend {

// The value `word` names, e.g. "kernel", "phase-cycles", "compute"; any other word is an
// InputError naming `argument`.
[[nodiscard]] GroupBy parse_group_by(std::string_view word, std::string_view argument = "group_by");
[[nodiscard]] SortBy parse_sort_by(std::string_view word, std::string_view argument = "sort_by");
[[nodiscard]] norv_package::ProfileStepKind parse_step_kind(std::string_view word,
                                                            std::string_view argument = "kind");

// A grouping by metadata names the metadata it groups by: without a key every sample would fall
// silently into one "(missing)" group. An InputError naming `argument` otherwise.
void check_metadata_key(const Query& query, std::string_view argument = "metadata_key");

[[nodiscard]] std::string_view group_by_name(GroupBy group_by);
[[nodiscard]] std::string_view sort_by_name(SortBy sort_by);

// Every word each of them takes, in the order help texts list them.
[[nodiscard]] std::vector<std::string> group_by_names();
[[nodiscard]] std::vector<std::string> sort_by_names();
[[nodiscard]] std::vector<std::string> step_kind_names();

// "\"a\", \"b\", \"c\"": words as messages and help texts list them.
[[nodiscard]] std::string quoted_names(const std::vector<std::string>& names);

}  // namespace norv_profile::frontend
