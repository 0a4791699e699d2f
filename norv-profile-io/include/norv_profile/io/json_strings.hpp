// The bytes of a JSON string, as every writer of JSON text here writes them: which ASCII bytes
// take an escape and which escape, and where a UTF-8 sequence ends.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace norv_profile::io {

// For each ASCII byte, the letter of its escape in a JSON string: the short escapes ('"', '\\',
// 'b', 'f', 'n', 'r', 't'), 'u' for the other control characters (\u00XX), 0 for a byte that
// goes in as it is.
inline constexpr std::array<char, 128> kJsonEscapes = [] {
  std::array<char, 128> letters{};
  for (std::size_t c = 0; c < 0x20; ++c) {
    letters[c] = 'u';
  }
  letters['"'] = '"';
  letters['\\'] = '\\';
  letters['\b'] = 'b';
  letters['\f'] = 'f';
  letters['\n'] = 'n';
  letters['\r'] = 'r';
  letters['\t'] = 't';
  return letters;
}();

// The escape of an ASCII byte whose kJsonEscapes letter is not 0: "\n", "\u001f" and so on.
class JsonEscape {
 public:
  explicit constexpr JsonEscape(unsigned char c) {
    constexpr std::string_view kHex = "0123456789abcdef";
    if (const char letter = kJsonEscapes[c]; letter != 'u') {
      text_ = {'\\', letter};
      size_ = 2;
    } else {
      text_ = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      size_ = 6;
    }
  }
  [[nodiscard]] constexpr std::string_view text() const { return {text_.data(), size_}; }

 private:
  std::array<char, 6> text_{};
  std::size_t size_ = 0;
};

// The length of the well-formed UTF-8 sequence that starts `text`, whose first byte is 0x80 or
// above; 0 when there is none (a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF or a sequence cut short).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text);

}  // namespace norv_profile::io
