// Unsigned integers stored little-endian, as the store and the packed columns hold them.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstring>

namespace norv_profile::detail {

/* The integer of `sizeof(Unsigned)` bytes at `at`, least significant first. On a little-endian
 * machine one load: the compiler left the loop a load a byte, and the checksum, which reads every
 * word of a store, took nearly four times as long. */
template <std::unsigned_integral Unsigned>
[[nodiscard, gnu::always_inline]] inline Unsigned read_little_endian(const std::byte* at) {
  Unsigned value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, at, sizeof(Unsigned));
  } else {
    for (std::size_t byte = sizeof(Unsigned); byte-- > 0;) {
      value = static_cast<Unsigned>(value << 8 | static_cast<Unsigned>(at[byte]));
    }
  }
  return value;
}

}  // namespace norv_profile::detail
