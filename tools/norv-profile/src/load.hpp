// Loading profile files for the subcommands, with a progress line on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <norv_profile/frontend/open_profile.hpp>
#include <norv_profile/frontend/opening.hpp>

namespace norv_profile::cli {

using Profile = frontend::OpenProfile;
using frontend::source_name;
using frontend::starts_store_file;

// Opens `file` ("-": standard input) as the front end does, throwing its InputError. While JSON
// has taken more than a second to load, a progress line is kept on standard error if that is a
// terminal.
[[nodiscard]] Profile load(const std::string& file, std::size_t threads,
                           std::uint64_t whole_store_bytes = store::kWholeStoreBytes);

}  // namespace norv_profile::cli
