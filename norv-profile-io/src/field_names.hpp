// The field names of one kind of object, matched against a key as written in the file: nothing is
// unescaped, so a key spelt with \u escapes matches no field. A key is compared together with its
// closing quote as three masked 8-byte words; the parser's padding behind the document keeps those
// reads inside the buffer. The key's first byte narrows the candidates to at most three, so a key
// costs a table look-up and a few word compares instead of a string compare per known name.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <simdjson.h>

namespace norv_profile::io::detail {

template <std::size_t N>
class FieldNames {
 public:
  static constexpr std::size_t kNone = N;

  constexpr explicit FieldNames(const std::array<std::string_view, N>& names) : names_(names) {
    static_assert(N <= 16);
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      if (name.empty() || name.size() >= kWords * 8) {
        throw "a field name must have 1 to 23 bytes";  // only ever evaluated at compile time
      }
      for (std::size_t at = 0; at <= name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(at < name.size() ? name[at] : '"');
        const std::size_t shift =
            std::endian::native == std::endian::little ? 8 * (at % 8) : 8 * (7 - at % 8);
        words_[i][at / 8] |= std::uint64_t{byte} << shift;
        masks_[i][at / 8] |= std::uint64_t{0xff} << shift;
      }
      by_first_byte_[static_cast<unsigned char>(name[0])] |= static_cast<std::uint16_t>(1U << i);
    }
  }

  std::string_view operator[](std::size_t index) const { return names_[index]; }

  // The index of the field named by `key` (the raw key, from the byte after its opening quote),
  // or kNone.
  std::size_t find(const char* key) const {
    unsigned candidates = by_first_byte_[static_cast<unsigned char>(key[0])];
    while (candidates != 0) {
      const auto index = static_cast<std::size_t>(std::countr_zero(candidates));
      std::uint64_t difference = 0;
      for (std::size_t word = 0; word < kWords; ++word) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, key + 8 * word, sizeof bytes);
        difference |= (bytes ^ words_[index][word]) & masks_[index][word];
      }
      if (difference == 0) {
        return index;
      }
      candidates &= candidates - 1;
    }
    return kNone;
  }

 private:
  static constexpr std::size_t kWords = 3;
  static_assert(kWords * 8 < simdjson::SIMDJSON_PADDING);

  std::array<std::string_view, N> names_;
  std::array<std::array<std::uint64_t, kWords>, N> words_{};
  std::array<std::array<std::uint64_t, kWords>, N> masks_{};
  std::array<std::uint16_t, 256> by_first_byte_{};
};

template <std::size_t N>
FieldNames(const std::array<std::string_view, N>&) -> FieldNames<N>;

}  // namespace norv_profile::io::detail
