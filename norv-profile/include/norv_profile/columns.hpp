// A profile laid out in columns: per tile, one packed column per field of the samples, and the
// texts of the steps as ids into dictionaries. The columnar store maps its files onto these
// views, and the analyses read them in place; `to_columns` builds them in memory from records.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <norv_profile/records.hpp>

namespace norv_profile {

/* Unsigned 32-bit values, each stored as `base` plus an unsigned little-endian offset of `width`
 * bytes (1, 2 or 4); sums wrap modulo 2^32. A column of width 0 holds no bytes: every value is
 * `base`. The bytes need no alignment. */
struct PackedColumn {
  const std::byte* data = nullptr;
  std::uint32_t base = 0;
  std::uint8_t width = 0;

  [[nodiscard]] std::uint32_t operator[](std::size_t index) const {
    const std::byte* at = data + index * width;
    switch (width) {
      case 1:
        return base + static_cast<std::uint32_t>(*at);
      case 2:
        return base + (static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8);
      case 4: {
        // One load where the machine is little-endian: at -O2 the loop stayed a load a byte.
        std::uint32_t value = 0;
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(&value, at, sizeof value);
        } else {
          for (int byte = 3; byte >= 0; --byte) {
            value = value << 8 | static_cast<std::uint32_t>(at[byte]);
          }
        }
        return base + value;
      }
      default:
        return base;
    }
  }
};

// The values [first, first + out.size()) of `column`, into `out`: the fast way to read a run.
void unpack(const PackedColumn& column, std::size_t first, std::span<std::uint32_t> out);

/* Where a reader may start decoding a tile: `ends[b]` is the running end before sample
 * b * `block_samples` (the end of the sample before it, as an unwrapped offset from the tile's
 * entry cycle; 0 for b = 0) and the last entry the end of the tile's last sample, so a tile of n
 * samples has ceil(n / block_samples) + 1 entries. Start gaps and durations are unsigned, so the
 * entries never decrease, and a sample that ends at or before `ends[b]` lies before block b.
 * A tile without an index (no entries) is read whole. */
struct BlockIndex {
  std::span<const std::uint64_t> ends;
  std::size_t block_samples = 0;

  [[nodiscard]] bool empty() const { return ends.empty(); }
};

// The block size of the index that the encoder and the store's writer build unless told
// otherwise; docs/performance.md has the measurements behind it.
inline constexpr std::size_t kIndexBlockSamples = 1024;

// Running ends from here on may not be indexed: an index entry stays below it, so that placing
// a tile on the timeline adds to an entry without overflow.
inline constexpr std::uint64_t kIndexedEndLimit = std::uint64_t{1} << 63;

// One metadata entry of a list, as ids into the texts.
struct MetadataIds {
  std::uint32_t name;
  std::uint32_t value;

  friend bool operator==(const MetadataIds&, const MetadataIds&) = default;
};

/* The samples of one tile, index i of every column describing sample i:
 *   start[0] = entry_cycle + start_gaps[0], start[i] = end[i-1] + start_gaps[i],
 *   end[i] = start[i] + durations[i]     (all modulo 2^32),
 * so that the columns of a run of back-to-back samples are narrow. `kinds` holds the values of
 * ProfileStepKind, `operations` and `kernels` ids into the texts (the empty text is no kernel),
 * `metadata` ids into the metadata lists.
 * Exchange data lives in a side table, since most samples have none: one row per sample with a
 * non-zero event length or any activity, in ascending sample order, its activities the next
 * `exchange_activity_counts[row]` rows of the activity columns. */
struct TileColumns {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_cycle = 0;
  std::size_t sample_count = 0;
  BlockIndex blocks;
  PackedColumn start_gaps;
  PackedColumn durations;
  PackedColumn kinds;
  PackedColumn local_indices;
  PackedColumn phases;
  PackedColumn epochs;
  PackedColumn operations;
  PackedColumn kernels;
  PackedColumn metadata;
  std::size_t exchange_count = 0;
  PackedColumn exchange_samples;
  PackedColumn exchange_event_cycles;
  PackedColumn exchange_activity_counts;
  std::size_t activity_count = 0;
  PackedColumn activity_kinds;
  PackedColumn activity_starts;
  PackedColumn activity_ends;
};

/* The block index of `tile`'s samples at every `block_samples` (above 0) into `ends`, as
 * BlockIndex describes it: the one statement of what an index holds, which the encoder writes and
 * the store checks a stored one against. False, `ends` then unspecified, when a running end
 * reaches kIndexedEndLimit. */
[[nodiscard]] bool index_blocks(const TileColumns& tile, std::size_t block_samples,
                                std::vector<std::uint64_t>& ends);

// What counts the values of a tile's column: its samples, its exchange rows or its activities.
enum class CountedBy : std::uint8_t { Samples, ExchangeRows, Activities };

struct ColumnMember {
  PackedColumn TileColumns::*column;
  CountedBy counted_by;
};

// Every packed column of a tile, in the order of TileColumns' members: the order of the
// encoder's buffers and of the columns in a store.
inline constexpr std::array<ColumnMember, 15> kTileColumns = {{
    {&TileColumns::start_gaps, CountedBy::Samples},
    {&TileColumns::durations, CountedBy::Samples},
    {&TileColumns::kinds, CountedBy::Samples},
    {&TileColumns::local_indices, CountedBy::Samples},
    {&TileColumns::phases, CountedBy::Samples},
    {&TileColumns::epochs, CountedBy::Samples},
    {&TileColumns::operations, CountedBy::Samples},
    {&TileColumns::kernels, CountedBy::Samples},
    {&TileColumns::metadata, CountedBy::Samples},
    {&TileColumns::exchange_samples, CountedBy::ExchangeRows},
    {&TileColumns::exchange_event_cycles, CountedBy::ExchangeRows},
    {&TileColumns::exchange_activity_counts, CountedBy::ExchangeRows},
    {&TileColumns::activity_kinds, CountedBy::Activities},
    {&TileColumns::activity_starts, CountedBy::Activities},
    {&TileColumns::activity_ends, CountedBy::Activities},
}};

[[nodiscard]] inline std::size_t value_count(const TileColumns& tile, CountedBy counted_by) {
  switch (counted_by) {
    case CountedBy::ExchangeRows:
      return tile.exchange_count;
    case CountedBy::Activities:
      return tile.activity_count;
    case CountedBy::Samples:
      break;
  }
  return tile.sample_count;
}

// The tile positions [first, last) of a profile: one part of an analysis run in parts.
struct TileRange {
  std::size_t first;
  std::size_t last;

  friend bool operator==(const TileRange&, const TileRange&) = default;
};

/* A whole profile as columns. What reads it may rely on every id being below the size of what
 * it indexes, on `metadata_list_starts` rising from 0 to the number of entries (list k is
 * [starts[k], starts[k+1])), and on a tile's side table being consistent with its samples: the
 * store checks all that before it hands out a view. */
struct ProfileColumns {
  std::uint64_t clock_hz = 0;
  std::span<const std::string_view> texts;
  std::span<const std::uint32_t> metadata_list_starts;
  std::span<const MetadataIds> metadata_entries;
  std::span<const TileColumns> tiles;
};

// The owned columns of one tile, packed as narrow as their values allow.
class EncodedTile {
 public:
  EncodedTile() = default;
  EncodedTile(const EncodedTile&) = delete;  // the columns view the buffers
  EncodedTile& operator=(const EncodedTile&) = delete;
  EncodedTile(EncodedTile&&) noexcept = default;
  EncodedTile& operator=(EncodedTile&&) noexcept = default;
  ~EncodedTile() = default;

  [[nodiscard]] const TileColumns& columns() const { return columns_; }

  // The packed bytes, one buffer per column in the order of kTileColumns.
  [[nodiscard]] std::span<const std::vector<std::byte>> buffers() const { return buffers_; }

 private:
  friend class ColumnEncoder;
  TileColumns columns_;
  std::vector<std::vector<std::byte>> buffers_;
  std::vector<std::uint64_t> block_ends_;
};

/* Encodes tiles one at a time against dictionaries that grow as they go, so that a writer can
 * pack a profile of any size tile by tile. Each distinct text and each distinct metadata list
 * gets one id, in order of first appearance. Every tile gets a block index of `block_samples`
 * (0: none), except a tile whose running end reaches kIndexedEndLimit. */
class ColumnEncoder {
 public:
  explicit ColumnEncoder(std::size_t block_samples = kIndexBlockSamples);
  ColumnEncoder(ColumnEncoder&&) noexcept;
  ColumnEncoder& operator=(ColumnEncoder&&) noexcept;
  ~ColumnEncoder();

  [[nodiscard]] EncodedTile encode(const TileProfile& tile);

  // The dictionaries so far; views stay valid until the next `encode`.
  [[nodiscard]] std::span<const std::string_view> texts() const;
  [[nodiscard]] std::span<const std::uint32_t> metadata_list_starts() const;
  [[nodiscard]] std::span<const MetadataIds> metadata_entries() const;

 private:
  struct Dictionaries;
  std::unique_ptr<Dictionaries> dictionaries_;
  std::size_t block_samples_;
};

// Columns built in memory, with what they view.
class ColumnarProfile {
 public:
  ColumnarProfile(const ColumnarProfile&) = delete;  // the view points into what it owns
  ColumnarProfile& operator=(const ColumnarProfile&) = delete;
  ColumnarProfile(ColumnarProfile&&) noexcept = default;
  ColumnarProfile& operator=(ColumnarProfile&&) noexcept = default;
  ~ColumnarProfile() = default;

  [[nodiscard]] const ProfileColumns& view() const { return view_; }

 private:
  friend ColumnarProfile to_columns(const ProfileReport& report, std::size_t block_samples);
  explicit ColumnarProfile(std::size_t block_samples) : encoder_(block_samples) {}
  ColumnEncoder encoder_;
  std::vector<EncodedTile> tiles_;
  std::vector<TileColumns> tile_columns_;
  ProfileColumns view_;
};

// `block_samples` 0 builds the columns without block indexes, which analyses read whole.
[[nodiscard]] ColumnarProfile to_columns(const ProfileReport& report,
                                         std::size_t block_samples = kIndexBlockSamples);

// The records the columns hold: to_records(to_columns(r).view()) equals r.
[[nodiscard]] ProfileReport to_records(const ProfileColumns& columns);
// One tile's records, for readers that rebuild a profile tile by tile.
[[nodiscard]] TileProfile to_records(const ProfileColumns& columns, const TileColumns& tile);

}  // namespace norv_profile
