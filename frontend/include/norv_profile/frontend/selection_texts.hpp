// The texts that select samples, as every front end takes them: number lists like "1,4,8-15"
// and metadata filters like "NAME=VALUE".
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include <norv_profile/query.hpp>

namespace norv_profile::frontend {

// "1,4,8-15" gives {1, 4, 8, ..., 15}; a malformed item or a range that runs backwards is an
// InputError naming `argument`.
[[nodiscard]] std::set<std::uint32_t> parse_number_list(std::string_view text,
                                                        std::string_view argument);

// "NAME" matches any value, "NAME=VALUE" that value only (which may itself contain '='); a text
// without a name is an InputError naming `argument`.
[[nodiscard]] MetadataFilter parse_metadata_filter(std::string_view text,
                                                   std::string_view argument = "metadata");

}  // namespace norv_profile::frontend
