// The two ways the reader can take through a document, so that they can be compared.
#pragma once

#include <string_view>
#include <variant>

#include <norv_package/profile.hpp>
#include <norv_profile/io/read.hpp>

namespace norv_profile::io::detail {

// In pieces, the way read_profile and parse_profile take: each tile parsed on its own where the
// document comes apart into its tiles, the document read whole otherwise or where a piece is at
// fault. Whole: one pass of the parser over the document. For every input both give the same
// records or the same message.
enum class ReadWay { InPieces, Whole };

[[nodiscard]] std::variant<norv_package::ProfileReport, ReadError> parse_profile(
    std::string_view json, std::string_view source, ReadWay way);

}  // namespace norv_profile::io::detail
