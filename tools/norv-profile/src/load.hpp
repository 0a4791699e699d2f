// Loading profile files for the subcommands, with a progress line on a terminal.
#pragma once

#include <string>

#include <norv_package/profile.hpp>

namespace norv_profile::cli {

// Reads `file` whole, or gives up with status 2 and the reader's message; "-" is standard input.
// While a load has taken more than a second, a progress line is kept on standard error if that is a
// terminal.
[[nodiscard]] norv_package::ProfileReport load_profile(const std::string& file);

// How messages and headings name `file`: "standard input" for "-".
[[nodiscard]] std::string source_name(const std::string& file);

}  // namespace norv_profile::cli
