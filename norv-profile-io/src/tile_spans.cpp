#include "tile_spans.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norv_profile::io::detail {
namespace {

constexpr std::size_t kBlock = 64;

// One bit per byte of a 64-byte block, the first byte in the lowest bit.
struct BlockMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t open = 0;   // '{' or '['
  std::uint64_t close = 0;  // '}' or ']'
};

// '[' and ']' are '{' and '}' without the bit 0x20, and no other bytes become a brace by setting
// it: one compare finds both kinds of each.
constexpr char kCaseBit = 0x20;

#if defined(__SSE2__)
BlockMasks block_masks(const char* block) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i case_bit = _mm_set1_epi8(kCaseBit);
  BlockMasks masks;
  for (std::size_t part = 0; part < kBlock / 16; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const __m128i folded = _mm_or_si128(bytes, case_bit);
    const auto bits = [part](__m128i equal) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(equal))} << (16 * part);
    };
    masks.quote |= bits(_mm_cmpeq_epi8(bytes, quote));
    masks.backslash |= bits(_mm_cmpeq_epi8(bytes, backslash));
    masks.open |= bits(_mm_cmpeq_epi8(folded, open));
    masks.close |= bits(_mm_cmpeq_epi8(folded, close));
  }
  return masks;
}
#else
BlockMasks block_masks(const char* block) {
  BlockMasks masks;
  for (std::size_t at = 0; at < kBlock; ++at) {
    const char byte = block[at];
    const char folded = static_cast<char>(byte | kCaseBit);
    const std::uint64_t bit = std::uint64_t{1} << at;
    masks.quote |= byte == '"' ? bit : 0;
    masks.backslash |= byte == '\\' ? bit : 0;
    masks.open |= folded == '{' ? bit : 0;
    masks.close |= folded == '}' ? bit : 0;
  }
  return masks;
}
#endif

// The bytes that a backslash escapes. `carry` comes in set when the previous block ended in an
// escaping backslash, and goes out set when this one does. Profiles hold few backslashes, so
// walking them one by one costs nothing.
std::uint64_t escaped_bytes(std::uint64_t backslash, bool& carry) {
  std::uint64_t escaped = carry ? 1 : 0;
  backslash &= ~escaped;
  carry = false;
  while (backslash != 0) {
    const int at = std::countr_zero(backslash);
    if (at == 63) {
      carry = true;
      break;
    }
    escaped |= std::uint64_t{2} << at;
    backslash &= ~(std::uint64_t{3} << at);
  }
  return escaped;
}

// Bit i is the parity of the bits 0..i: with quotes as input, the bytes inside strings (each
// string's opening quote included, its closing quote not).
std::uint64_t prefix_xor(std::uint64_t bits) {
  for (int shift = 1; shift < 64; shift *= 2) {
    bits ^= bits << shift;
  }
  return bits;
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// What lies between two elements: one comma and white space around it.
bool element_separator(std::string_view text) {
  const std::size_t comma = text.find(',');
  return comma != std::string_view::npos && only_white_space(text.substr(0, comma)) &&
         only_white_space(text.substr(comma + 1));
}

}  // namespace

std::optional<TextSpan> find_tile_spans(std::string_view json, const TileFound& on_tile) {
  bool escape_carry = false;
  std::uint64_t inside_string = 0;  // all ones while a string runs on into the next block
  std::size_t depth = 0;
  bool have_top = false;
  std::optional<TextSpan> array;
  std::size_t tiles = 0;
  std::size_t tile_begin = 0;
  // The tracking skips values other than containers; inside the array there must be none, so
  // what lies before each tile and before the array's end is checked as it is passed.
  std::size_t after_previous = 0;

  for (std::size_t offset = 0; offset < json.size(); offset += kBlock) {
    BlockMasks masks;
    if (json.size() - offset >= kBlock) {
      masks = block_masks(json.data() + offset);
    } else {
      // Spaces after the end change nothing: they are neither quotes nor brackets.
      std::array<char, kBlock> tail;
      tail.fill(' ');
      std::memcpy(tail.data(), json.data() + offset, json.size() - offset);
      masks = block_masks(tail.data());
    }
    const std::uint64_t quotes = masks.quote & ~escaped_bytes(masks.backslash, escape_carry);
    const std::uint64_t strings = prefix_xor(quotes) ^ inside_string;
    inside_string = strings >> 63 != 0 ? ~std::uint64_t{0} : 0;
    const std::uint64_t opens = masks.open & ~strings;
    const std::uint64_t closes = masks.close & ~strings;

    // Only the three outermost levels matter: a block that stays deeper is counted whole.
    const auto open_count = static_cast<std::size_t>(std::popcount(opens));
    const auto close_count = static_cast<std::size_t>(std::popcount(closes));
    if (depth >= 3 + close_count) {
      depth = depth + open_count - close_count;
      continue;
    }
    for (std::uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
      const int at = std::countr_zero(brackets);
      const std::size_t position = offset + static_cast<std::size_t>(at);
      if ((opens >> at & 1) != 0) {
        switch (depth) {
          case 0:  // the top-level value, of which there must be one
            if (have_top) {
              return std::nullopt;
            }
            have_top = true;
            break;
          case 1:  // the tiles array, the only container the top level holds
            if (array || json[position] != '[') {
              return std::nullopt;
            }
            array = TextSpan{position, position};
            after_previous = position + 1;
            break;
          case 2: {
            const std::string_view before = json.substr(after_previous, position - after_previous);
            if (json[position] != '{' ||
                !(tiles == 0 ? only_white_space(before) : element_separator(before))) {
              return std::nullopt;
            }
            tile_begin = position;
            break;
          }
          default:
            break;
        }
        ++depth;
      } else {
        if (depth == 0) {
          return std::nullopt;
        }
        --depth;
        if (depth == 1) {
          if (!only_white_space(json.substr(after_previous, position - after_previous))) {
            return std::nullopt;
          }
          array->end = position + 1;
        } else if (depth == 2) {
          after_previous = position + 1;
          ++tiles;
          on_tile({tile_begin, position + 1});
        }
      }
    }
  }
  if (depth != 0 || inside_string != 0 || escape_carry || !array) {
    return std::nullopt;
  }
  return array;
}

}  // namespace norv_profile::io::detail
