// Opening a profile by its path, or from standard input, in the format its first bytes tell.
#pragma once

#include <cstddef>
#include <string>

#include <norv_profile/frontend/open_profile.hpp>
#include <norv_profile/io/read.hpp>

namespace norv_profile::frontend {

// Told how far the reading of a JSON file has come; a store is mapped at once and tells nothing.
using OpenProgress = io::ReadProgress;

// Opens `file` ("-": standard input), or throws InputError, naming no argument, with the reader's
// message. A store is checked by `threads` threads (0: the machine's).
[[nodiscard]] OpenProfile open_profile(const std::string& file, std::size_t threads,
                                       const OpenProgress& progress = {});

// Whether the file at `path` starts as a store does.
[[nodiscard]] bool starts_store_file(const std::string& path);

// How messages and headings name `file`: "standard input" for "-".
[[nodiscard]] std::string source_name(const std::string& file);

}  // namespace norv_profile::frontend
