// A profile read as its head and then its tiles one at a time, in the document's order, each tile
// parsed as a document of its own and handed over before the next is read.
#pragma once

#include <simdjson.h>

#include <norv_profile/io/read.hpp>

#include "mapped_file.hpp"

namespace norv_profile::io::detail {

// False where the document does not come apart into its head and tiles or any piece is at fault:
// reading the document whole then gives the message, and what `sink` was given means nothing.
// `mapped` is the file behind `json`, mapped to be read on demand: its pages are handed back
// behind each pass, so that the memory taken stays that of one tile. Throws what `sink` throws,
// and what is not the document's fault (out of memory).
[[nodiscard]] bool read_tiles_in_order(simdjson::padded_string_view json, const TileSink& sink,
                                       const ReadProgress& progress, MappedFile& mapped);

}  // namespace norv_profile::io::detail
