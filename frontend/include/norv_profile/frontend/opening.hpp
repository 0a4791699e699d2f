// Opening a profile by its path, or from standard input, in the format its first bytes tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <norv_profile/frontend/open_profile.hpp>
#include <norv_profile/io/read.hpp>
#include <norv_profile/store/store.hpp>

namespace norv_profile::frontend {

// Told how far the reading of a JSON file has come; a store is mapped at once and tells nothing.
using OpenProgress = io::ReadProgress;

// Opens `file` ("-": standard input), or throws InputError, naming no argument, with the reader's
// message. A store is checked by `threads` threads (0: the machine's), and read in pieces when
// larger than `whole_store_bytes` (see store::kWholeStoreBytes).
[[nodiscard]] OpenProfile open_profile(const std::string& file, std::size_t threads,
                                       const OpenProgress& progress = {},
                                       std::uint64_t whole_store_bytes = store::kWholeStoreBytes);

// Whether the file at `path` starts as a store does.
[[nodiscard]] bool starts_store_file(const std::string& path);

// How messages and headings name `file`: "standard input" for "-".
[[nodiscard]] std::string source_name(const std::string& file);

}  // namespace norv_profile::frontend
