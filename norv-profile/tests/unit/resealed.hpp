// Bytes of a partial state, edited by a test, with their checksum made right again (FNV-1a over
// all but its own last 8 bytes), so that the reader's checks behind the checksum are reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norv_profile::tests {

inline std::string resealed(std::string bytes) {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (std::size_t at = 0; at + 8 < bytes.size(); ++at) {
    hash = (hash ^ static_cast<unsigned char>(bytes[at])) * 0x100000001b3U;
  }
  for (std::size_t at = 0; at < 8; ++at) {
    bytes[bytes.size() - 8 + at] = static_cast<char>(hash >> (8 * at) & 0xff);
  }
  return bytes;
}

}  // namespace norv_profile::tests
