// The texts of the command line turned into query values: number lists like "1,4,8-15",
// metadata filters like "NAME=VALUE", and the names of groupings and orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include <norv_profile/query.hpp>

namespace norv_profile::cli {

// "1,4,8-15" gives {1, 4, 8, ..., 15}; a malformed item or a range that runs backwards is a
// usage error naming `option`.
[[nodiscard]] std::set<std::uint32_t> parse_number_list(std::string_view option,
                                                        std::string_view text);

// "NAME" matches any value, "NAME=VALUE" that value only (which may itself contain '=').
[[nodiscard]] MetadataFilter parse_metadata_filter(std::string_view text);

// Accepts only plain decimal digits: CLI11 itself would read "-5" into an unsigned option as a
// huge number.
[[nodiscard]] const CLI::Validator& whole_number();

// --threads N: the threads that check and analyse a store; 0, the default, is the machine's.
void add_threads_option(CLI::App& command, std::size_t& threads);

// Names accepted by --group-by and --sort-by, e.g. "kernel", "phase-cycles".
[[nodiscard]] GroupBy group_by_from_name(std::string_view name);
[[nodiscard]] SortBy sort_by_from_name(std::string_view name);
[[nodiscard]] std::string_view group_by_name(GroupBy group_by);
[[nodiscard]] std::string_view sort_by_name(SortBy sort_by);

// Every name --group-by, --sort-by and --kind accept, in the order their help lists them, from
// the same tables that turn names into values.
[[nodiscard]] std::vector<std::string> group_by_names();
[[nodiscard]] std::vector<std::string> sort_by_names();
[[nodiscard]] std::vector<std::string> step_kind_names();

}  // namespace norv_profile::cli
