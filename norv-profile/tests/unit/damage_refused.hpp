// What every reader of partial states must refuse: its bytes cut anywhere or changed anywhere.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <catch2/catch.hpp>

namespace norv_profile::tests {

// Every prefix of `bytes`, and `bytes` with any one byte changed, are refused by `decode`.
template <typename Decode>
void require_damage_refused(const std::string& bytes, Decode decode) {
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    CAPTURE(size);
    REQUIRE_THROWS_AS(decode(bytes.substr(0, size)), std::invalid_argument);
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    CAPTURE(at);
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    REQUIRE_THROWS_AS(decode(flipped), std::invalid_argument);
  }
}

}  // namespace norv_profile::tests
