// The one check that a range of tile positions, or a list of them, covers what an analysis
// expects of a profile's tiles.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <norv_profile/columns.hpp>

namespace norv_profile::detail {

[[nodiscard]] inline bool within(TileRange tiles, std::size_t tile_count) {
  return tiles.first <= tiles.last && tiles.last <= tile_count;
}

// Throws std::invalid_argument, naming the analysis ("query", "calibration"), unless `tiles` is a
// range of the positions of a profile of `tile_count` tiles.
inline void check_tiles(std::string_view analysis, TileRange tiles, std::size_t tile_count) {
  if (!within(tiles, tile_count)) {
    throw std::invalid_argument(std::string(analysis) + " tiles [" + std::to_string(tiles.first) +
                                ", " + std::to_string(tiles.last) +
                                ") are not tiles of the profile");
  }
}

// Throws std::invalid_argument unless `parts` follow each other from the first tile to the last.
inline void check_parts(std::string_view analysis, std::span<const TileRange> parts,
                        std::size_t tile_count) {
  std::size_t next = 0;
  for (const TileRange& part : parts) {
    if (part.first != next || part.last < part.first) {
      throw std::invalid_argument(std::string(analysis) +
                                  " parts must follow each other from the first tile");
    }
    next = part.last;
  }
  if (next != tile_count) {
    throw std::invalid_argument(std::string(analysis) + " parts must end at the last tile");
  }
}

}  // namespace norv_profile::detail
