// A packed column's offsets read straight from its bytes, for the checks and sums that need no
// values unpacked: one loop per width, over offsets of that width, which the compiler vectorises
// (unpacking them first and reading the values back took several times as long).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <norv_profile/columns.hpp>

#include "common/little_endian.hpp"

namespace norv_profile::detail {

// The largest offset a column of `width` bytes (0, 1, 2 or 4) can hold.
[[nodiscard]] inline std::uint64_t widest_offset(std::uint8_t width) {
  return (std::uint64_t{1} << (8 * width)) - 1;
}

// Whether every value of `column` is its base plus its offset without wrapping round 2^32, as
// holds when the widest offset of its width does not carry the base past 2^32 - 1.
[[nodiscard]] inline bool offsets_never_wrap(const PackedColumn& column) {
  return column.base + widest_offset(column.width) <= 0xffff'ffffULL;
}

// Offset `index` of the little-endian offsets of type `Offset` from `data`.
template <typename Offset>
[[nodiscard, gnu::always_inline]] inline Offset offset_at(const std::byte* data,
                                                          std::size_t index) {
  return read_little_endian<Offset>(data + index * sizeof(Offset));
}

// `read(Offset{})`, with `Offset` the unsigned type of `column`'s width, which must be 1, 2 or 4.
template <typename Read>
[[nodiscard]] auto by_width(const PackedColumn& column, Read read) {
  switch (column.width) {
    case 1:
      return read(std::uint8_t{});
    case 2:
      return read(std::uint16_t{});
    default:
      return read(std::uint32_t{});
  }
}

// The largest of offsets [first, first + count) of `column`, which has a width. The maximum is
// taken in the offsets' own type: in 32 bits, bytes took five times as long.
[[nodiscard]] inline std::uint32_t largest_offset(const PackedColumn& column, std::size_t first,
                                                  std::size_t count) {
  return by_width(column, [=]<typename Offset>(Offset /*type*/) -> std::uint32_t {
    const std::byte* data = column.data + first * sizeof(Offset);
    Offset largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
      largest = std::max(largest, offset_at<Offset>(data, i));
    }
    return largest;
  });
}

// The sum of values [first, first + count) of `column`, whose offsets never wrap. Offsets of one
// or two bytes are added in 32 bits, 2^16 at a time, which no sum of them can overflow.
[[nodiscard]] inline std::uint64_t sum_of_values(const PackedColumn& column, std::size_t first,
                                                 std::size_t count) {
  std::uint64_t sum = std::uint64_t{column.base} * count;
  if (column.width == 0) {
    return sum;
  }
  return sum + by_width(column, [=]<typename Offset>(Offset /*type*/) -> std::uint64_t {
           using Part = std::conditional_t<sizeof(Offset) < 4, std::uint32_t, std::uint64_t>;
           constexpr std::size_t kPiece = std::size_t{1} << 16;
           const std::byte* data = column.data + first * sizeof(Offset);
           std::uint64_t offsets = 0;
           for (std::size_t piece = 0; piece < count; piece += kPiece) {
             const std::size_t end = std::min(count, piece + kPiece);
             Part part = 0;
             for (std::size_t i = piece; i < end; ++i) {
               part += offset_at<Offset>(data, i);
             }
             offsets += part;
           }
           return offsets;
         });
}

}  // namespace norv_profile::detail
