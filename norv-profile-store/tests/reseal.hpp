// Recomputes the checksums of a store's sections in place, so that a test or a fuzz target can
// damage what a checksum guards and still reach the checks behind it. Reads the directory as the
// format lays it out; leaves bytes it cannot place alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format.hpp"

namespace norv_profile::store::testing {

inline void put_u64(std::vector<std::byte>& bytes, std::uint64_t at, std::uint64_t value) {
  for (std::size_t byte = 0; byte < 8; ++byte) {
    bytes[at + byte] = static_cast<std::byte>(value >> (8 * byte) & 0xff);
  }
}

inline void reseal(std::vector<std::byte>& bytes) {
  if (bytes.size() < format::kHeaderSize + format::kTrailerSize) {
    return;
  }
  const std::uint64_t trailer = bytes.size() - format::kTrailerSize;
  const auto directory = format::get<std::uint64_t>(bytes.data() + trailer);
  const auto directory_length = format::get<std::uint64_t>(bytes.data() + trailer + 8);
  const std::size_t head =
      format::directory_head_size(format::get<std::uint32_t>(bytes.data() + 8));
  if (directory > trailer || directory_length > trailer - directory || directory_length < head) {
    return;
  }
  const auto section_sum = [&](std::uint64_t at) {
    const auto offset = format::get<std::uint64_t>(bytes.data() + at);
    const auto length = format::get<std::uint64_t>(bytes.data() + at + 8);
    if (offset <= directory && length <= directory - offset) {
      put_u64(bytes, at + 16,
              format::checksum(std::span(bytes).subspan(static_cast<std::size_t>(offset),
                                                        static_cast<std::size_t>(length))));
    }
  };
  section_sum(directory + 24);  // the dictionaries
  const auto tiles = format::get<std::uint64_t>(bytes.data() + directory + 8);
  const auto groups = format::get<std::uint64_t>(bytes.data() + directory + 16);
  const std::uint64_t room = directory_length - head;
  if (tiles <= room / format::kDirectoryTileSize &&
      groups <= (room - tiles * format::kDirectoryTileSize) / format::kDirectoryRowGroupSize) {
    const std::uint64_t first_group = directory + head + tiles * format::kDirectoryTileSize;
    for (std::uint64_t g = 0; g < groups; ++g) {
      section_sum(first_group + g * format::kDirectoryRowGroupSize);
    }
  }
  put_u64(bytes, trailer + 16,
          format::checksum(std::span(bytes).subspan(static_cast<std::size_t>(directory),
                                                    static_cast<std::size_t>(directory_length))));
}

}  // namespace norv_profile::store::testing
