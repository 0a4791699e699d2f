// How a pass reads a tile's packed columns: in blocks of a fixed number of samples, unpacked into
// buffers that stay in the first level of cache and are reused from block to block.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <norv_profile/columns.hpp>

namespace norv_profile::detail {

inline constexpr std::size_t kBlockSamples = 256;

using ColumnBlock = std::array<std::uint32_t, kBlockSamples>;

// Calls `visit(first, count)` for each block of `samples` samples, in order.
template <typename Visit>
[[gnu::always_inline]] inline void for_each_block(std::size_t samples, Visit visit) {
  for (std::size_t first = 0; first < samples; first += kBlockSamples) {
    visit(first, std::min(kBlockSamples, samples - first));
  }
}

// The values of samples [first, first + count) of `column`, a block as `for_each_block` gives.
inline void unpack_block(const PackedColumn& column, std::size_t first, std::size_t count,
                         ColumnBlock& to) {
  unpack(column, first, std::span(to.data(), count));
}

}  // namespace norv_profile::detail
