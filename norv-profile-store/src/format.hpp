// The store's bytes: the constants of the layout, the little-endian encoding of its integers and
// the checksum of its sections. The one statement of the format in code; docs/store-format.md
// describes it for people. Private to the store.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <norv_profile/columns.hpp>

#include "common/little_endian.hpp"

namespace norv_profile::store::format {

// A byte above 127 first, so that no text file starts like a store, then the name, and a line
// ending and an end-of-file character that a transfer in text mode would change.
inline constexpr std::array<std::byte, 8> kMagic = {
    std::byte{0x89}, std::byte{'N'},  std::byte{'P'},  std::byte{'S'},
    std::byte{'\r'}, std::byte{'\n'}, std::byte{0x1a}, std::byte{'\n'}};

// Magic, version (u32), flags (u32, 0).
inline constexpr std::size_t kHeaderSize = 16;

// Version 1 has no block indexes: a reader reads its tiles whole. Version 2 adds the block size
// to the directory and a tile's block index to its row group, between the descriptors and the
// values.
inline constexpr std::uint32_t kFirstVersion = 1;
inline constexpr std::uint32_t kIndexedVersion = 2;
// Directory offset, length and checksum (u64 each), magic.
inline constexpr std::size_t kTrailerSize = 32;
// Sections start at multiples of this; the padding between them is zeros.
inline constexpr std::size_t kAlignment = 8;

inline constexpr std::size_t kColumnCount = kTileColumns.size();

// Per tile of a row group: exchange rows and activities (u64 each), then per column its base
// (u32), its width (u8) and three bytes of zeros.
inline constexpr std::size_t kColumnDescriptorSize = 8;
inline constexpr std::size_t kTileDescriptorSize = 16 + kColumnCount * kColumnDescriptorSize;

// Per tile in the directory: physical tile, entry cycle (u32 each), samples (u64).
inline constexpr std::size_t kDirectoryTileSize = 16;
// Per row group in the directory: offset, length, checksum, first tile, tiles (u64 each).
inline constexpr std::size_t kDirectoryRowGroupSize = 40;
// Clock, tiles, row groups, then the dictionaries' offset, length and checksum (u64 each); from
// version 2 on, then the samples per block of the indexes (u64).
inline constexpr std::size_t kDirectoryHeadSize = 48;
inline constexpr std::size_t kIndexedDirectoryHeadSize = kDirectoryHeadSize + 8;

[[nodiscard]] constexpr std::size_t directory_head_size(std::uint32_t version) {
  return version >= kIndexedVersion ? kIndexedDirectoryHeadSize : kDirectoryHeadSize;
}

// A block holds a power of two of samples up to this many: an index then has an entry for at
// most this many samples, so checking it against the columns costs at most a bounded multiple of
// the file's bytes even where constant columns claim billions of samples in none.
inline constexpr std::uint64_t kMaximumBlockSamples = std::uint64_t{1} << 16;

[[nodiscard]] constexpr bool valid_block_samples(std::uint64_t block_samples) {
  return block_samples != 0 && block_samples <= kMaximumBlockSamples &&
         (block_samples & (block_samples - 1)) == 0;
}

// The entries (u64 each) of the block index of a tile of `samples` samples.
[[nodiscard]] constexpr std::uint64_t index_entries(std::uint64_t samples,
                                                    std::uint64_t block_samples) {
  return samples / block_samples + (samples % block_samples != 0 ? 1 : 0) + 1;
}

[[nodiscard]] constexpr std::size_t aligned(std::size_t size) {
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

// Appends little-endian integers.
class Output {
 public:
  explicit Output(std::vector<std::byte>& bytes) : bytes_(bytes) {}

  template <std::unsigned_integral Unsigned>
  void put(Unsigned value) {
    for (std::size_t byte = 0; byte < sizeof(Unsigned); ++byte) {
      bytes_.push_back(static_cast<std::byte>(value >> (8 * byte) & 0xff));
    }
  }
  void put(std::span<const std::byte> raw) { bytes_.insert(bytes_.end(), raw.begin(), raw.end()); }
  void put(std::string_view text) { put(std::as_bytes(std::span(text.data(), text.size()))); }

 private:
  std::vector<std::byte>& bytes_;
};

// Reads little-endian integers from a range whose bounds the caller has checked.
template <typename Unsigned>
[[nodiscard]] Unsigned get(const std::byte* at) {
  return norv_profile::detail::read_little_endian<Unsigned>(at);
}

// Reads integers in order from a range, remembering whether it ever ran past its end: a reader
// checks that once, after a run of reads, instead of before each.
class Input {
 public:
  explicit Input(std::span<const std::byte> bytes) : bytes_(bytes) {}

  template <typename Unsigned>
  [[nodiscard]] Unsigned get() {
    if (bytes_.size() - position_ < sizeof(Unsigned) || position_ > bytes_.size()) {
      overrun_ = true;
      position_ = bytes_.size();
      return 0;
    }
    const auto value = format::get<Unsigned>(bytes_.data() + position_);
    position_ += sizeof(Unsigned);
    return value;
  }
  // The next `size` bytes, or an empty range past the end.
  [[nodiscard]] std::span<const std::byte> take(std::uint64_t size) {
    if (size > bytes_.size() - position_) {
      overrun_ = true;
      position_ = bytes_.size();
      return {};
    }
    const auto taken = bytes_.subspan(position_, static_cast<std::size_t>(size));
    position_ += static_cast<std::size_t>(size);
    return taken;
  }
  void skip(std::size_t size) { static_cast<void>(take(size)); }

  [[nodiscard]] bool overrun() const { return overrun_; }
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

// A 64-bit checksum of a section, four multiply-rotate lanes over 8-byte words so that it runs at
// memory speed; its exact definition is in docs/store-format.md.
[[nodiscard]] std::uint64_t checksum(std::span<const std::byte> bytes);

// Where a section lies and what its bytes sum to, as the directory and the trailer refer to it:
// offset, length and checksum (u64 each).
struct Section {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
};

inline void put(Output& out, const Section& section) {
  out.put(section.offset);
  out.put(section.length);
  out.put(section.checksum);
}

[[nodiscard]] inline Section get_section(Input& in) {
  Section section;
  section.offset = in.get<std::uint64_t>();
  section.length = in.get<std::uint64_t>();
  section.checksum = in.get<std::uint64_t>();
  return section;
}

}  // namespace norv_profile::store::format
