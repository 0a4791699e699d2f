// The answer of a query in the three forms of `norv-profile query --format`.
#pragma once

#include <iosfwd>
#include <string_view>

#include <nlohmann/json.hpp>

#include <norv_profile/query.hpp>

namespace norv_profile::cli {

// Every field of the result by its name; an unset point in time is null.
[[nodiscard]] nlohmann::ordered_json query_json(const QueryReport& report);

// The profile's totals, the groups and the listed samples as aligned columns.
void print_query_table(std::ostream& out, std::string_view file, const Query& query,
                       const QueryReport& report);

// One row per group; when samples are listed they follow after an empty line with their own
// header row.
void print_query_csv(std::ostream& out, const QueryReport& report);

}  // namespace norv_profile::cli
