// Where the tiles of a profile document lie, found without parsing the document, so that each tile
// can be parsed as a document of its own: with a parser whose buffers stay small and warm, and on
// more than one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace norv_profile::io::detail {

// Offsets into the document, from the first byte to one past the last.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

using TileFound = std::function<void(TextSpan tile)>;

// Only strings and nesting are tracked: the one array directly inside the top-level value is taken
// for the tiles array, and the objects directly inside it for the tiles. Nothing comes back unless
// the document has that shape with only commas and white space between the elements. What comes
// back is a proposal, not a verdict: the document is well formed exactly when the text around the
// array and each tile parse as the values they are taken for.
//
// Each tile is handed to `on_tile` as soon as its closing brace is passed, so that reading tiles
// can start while the search goes on; when the search then finds no such shape, the tiles handed
// over mean nothing. The array, brackets included, comes back at the end; each tile's span holds
// its braces.
[[nodiscard]] std::optional<TextSpan> find_tile_spans(std::string_view json,
                                                      const TileFound& on_tile);

}  // namespace norv_profile::io::detail
