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

/* The samples of the block that starts at sample `first` of `samples`: blocks start at every
 * multiple of kBlockSamples below `samples`. */
[[nodiscard]] constexpr std::size_t block_size(std::size_t samples, std::size_t first) {
  return std::min(kBlockSamples, samples - first);
}

// The values of samples [first, first + count) of `column`, one block.
inline void unpack_block(const PackedColumn& column, std::size_t first, std::size_t count,
                         ColumnBlock& to) {
  unpack(column, first, std::span(to.data(), count));
}

}  // namespace norv_profile::detail
