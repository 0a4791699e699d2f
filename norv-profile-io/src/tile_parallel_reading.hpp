// A profile read as its head and its tiles, each tile parsed as a document of its own, by as many
// threads as the file is worth.
#pragma once

#include <cstddef>
#include <optional>

#include <simdjson.h>

#include <norv_package/profile.hpp>
#include <norv_profile/io/read.hpp>

#include "mapped_file.hpp"
#include "tile_spans.hpp"

namespace norv_profile::io::detail {

// The records, or nullopt where the document does not come apart into its head and tiles or any
// piece is at fault: reading the document whole then gives the message. Throws only what is not
// the document's fault (out of memory).
[[nodiscard]] std::optional<norv_package::ProfileReport> read_in_pieces(
    simdjson::padded_string_view json, const ReadProgress& progress, MappedFile* mapped);

// As many threads as the machine has and a file of `bytes` is worth, at least one.
[[nodiscard]] std::size_t thread_count(std::size_t bytes);

// Everything of the profile but its tiles, read from the document with its tiles array emptied;
// nullopt where that is at fault.
[[nodiscard]] std::optional<norv_package::ProfileReport> read_head(
    simdjson::padded_string_view json, TextSpan array);

}  // namespace norv_profile::io::detail
