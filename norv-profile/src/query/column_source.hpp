// Columns as a source of the query's pass: a tile's columns unpacked in blocks, the text filters
// and groups worked out once per dictionary entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/timeline.hpp>

#include "common/column_blocks.hpp"
#include "common/placement.hpp"
#include "query/group_table.hpp"
#include "query/listing.hpp"
#include "rules/group_identity.hpp"
#include "rules/selector.hpp"

namespace norv_profile::detail {

/* The text filters and the text groups are worked out once per dictionary entry: verdicts per
 * text and per metadata list before the pass, shared by every part, and a group per id as each
 * part meets it. The pass reads each tile in blocks unpacked into the reader's buffers, and only
 * the columns the query needs. */
class ColumnSource {
  // A metadata entry's texts, from the dictionary.
  struct EntryTexts {
    // Only a view of the dictionary, so passing one of these by value copies no text. The ids in
    // an entry must be below the dictionary's size, as nothing here checks them.
    std::span<const std::string_view> texts;
    std::pair<std::string_view, std::string_view> operator()(const MetadataIds& entry) const {
      return {texts[entry.name], texts[entry.value]};
    }
  };

 public:
  // What an analysis reads of every selected sample beyond what its query needs.
  enum class Reads : std::uint8_t { QueryOnly, KindsAndKernels };

  // The four flags are fixed here because two places rely on them agreeing: the reader unpacks a
  // column only when its flag is set, and selected() consults a text or list verdict only under
  // the same flag. A new filter or grouping that reads one of these columns has to be added to its
  // flag, or it would see the zeros the block was initialised with.
  ColumnSource(const ProfileColumns& columns, const Query& asked, Reads reads = Reads::QueryOnly)
      : columns_(columns),
        needs_kinds_(reads == Reads::KindsAndKernels || asked.kind.has_value() ||
                     asked.group_by == GroupBy::Kind),
        needs_kernels_(reads == Reads::KindsAndKernels || asked.kernel.has_value() ||
                       asked.group_by == GroupBy::Kernel),
        needs_operations_(asked.operation_contains.has_value() ||
                          asked.group_by == GroupBy::Operation),
        needs_lists_(!asked.metadata.empty() || asked.group_by == GroupBy::Metadata) {}

  // Has to run with the pass's selector before any call to selected(). On the early return both
  // verdict vectors stay empty, which is sound because selected() asks selects_every_sample()
  // first and then never indexes them.
  void prepare(const Selector& selector) {
    if (selector.selects_every_sample()) {
      return;
    }
    // Kernels and operations take their ids from the same dictionary, so one vector indexed by
    // text id serves both filters.
    text_verdicts_.resize(columns_.texts.size());
    for (std::size_t id = 0; id < columns_.texts.size(); ++id) {
      const std::string_view text = columns_.texts[id];
      // A text that passes only the operation filter gets 2, and one that passes both gets 3. A
      // sample's kernel id is later tested against bit 0 and its operation id against bit 1, so
      // the two answers for one text never mix.
      text_verdicts_[id] = static_cast<std::uint8_t>((selector.selects_kernel(text) ? 1 : 0) |
                                                     (selector.selects_operation(text) ? 2 : 0));
    }
    // There is one more start than there are lists, the last closing the final list: starts of 0,
    // 2, 5 describe two lists. The array must hold at least one start even without lists, or the
    // subtraction wraps around.
    const std::size_t lists = columns_.metadata_list_starts.size() - 1;
    list_verdicts_.resize(lists);
    for (std::size_t list = 0; list < lists; ++list) {
      // The vector packs its verdicts as bits, so neighbouring writes share memory and this loop
      // can't simply be split between threads.
      list_verdicts_[list] = selector.selects_metadata(entries(list), EntryTexts{columns_.texts});
    }
  }

  class Reader;

  class Sample {
   public:
    Sample(const Reader& reader, std::size_t at, std::size_t index, std::uint32_t start,
           std::uint32_t end)
        : reader_(reader), at_(at), index_(index), start_(start), end_(end) {}
    [[nodiscard]] std::uint32_t start_cycle() const { return start_; }
    [[nodiscard]] std::uint32_t end_cycle() const { return end_; }
    [[nodiscard]] std::uint32_t phase() const { return reader_.phases_[at_]; }
    [[nodiscard]] std::uint32_t epoch() const { return reader_.epochs_[at_]; }
    [[nodiscard]] std::size_t index() const { return index_; }
    // Read only when the source was made to read kinds and kernels.
    [[nodiscard]] ProfileStepKind kind() const {
      return static_cast<ProfileStepKind>(reader_.kinds_[at_]);
    }
    [[nodiscard]] std::string_view kernel() const {
      return reader_.source_.columns_.texts[reader_.kernels_[at_]];
    }
    [[nodiscard]] bool selected(const Selector& selector, std::uint64_t offset,
                                std::uint32_t length) const {
      const ColumnSource& source = reader_.source_;
      return selector.selects_every_sample() ||
             (selector.selects_numbers(static_cast<ProfileStepKind>(reader_.kinds_[at_]), phase(),
                                       offset, length) &&
              (!source.needs_kernels_ || (source.text_verdicts_[reader_.kernels_[at_]] & 1) != 0) &&
              (!source.needs_operations_ ||
               (source.text_verdicts_[reader_.operations_[at_]] & 2) != 0) &&
              (!source.needs_lists_ || source.list_verdicts_[reader_.lists_[at_]]));
    }
    [[nodiscard, gnu::always_inline]] std::uint32_t text_group(GroupTable& groups,
                                                               std::uint32_t tile,
                                                               std::uint64_t offset) const {
      const ColumnSource& source = reader_.source_;
      std::uint32_t id = 0;
      switch (groups.group_by()) {
        case GroupBy::Kind:
          id = static_cast<std::uint32_t>(
              kind_constant(static_cast<ProfileStepKind>(reader_.kinds_[at_])));
          break;
        case GroupBy::Kernel:
          id = reader_.kernels_[at_];
          break;
        case GroupBy::Operation:
          id = reader_.operations_[at_];
          break;
        case GroupBy::Metadata:
        case GroupBy::Phase:
        case GroupBy::Tile:
          id = reader_.lists_[at_];
          break;
      }
      return groups.of_id(
          id, [&] { return source.identity(groups, id); }, tile,
          [&] { return std::pair(phase(), epoch()); }, offset);
    }

   private:
    const Reader& reader_;
    // Position within the unpacked block, whereas index_ is the position within the whole tile.
    std::size_t at_;
    std::size_t index_;
    std::uint32_t start_;
    std::uint32_t end_;
  };

  class Reader {
   public:
    Reader(const ColumnSource& source, std::uint32_t shared_base, std::optional<Reach> reach)
        : source_(source), shared_base_(shared_base), reach_(reach) {}

    /* Visits the tile's samples in order: all of them, or, where the tile's block index allows,
     * from the block before the first that the reach can take to the last that it can, and
     * none of an unselected tile. Returns the furthest raw end of the tile's samples when it
     * left any out, for the profile's span, and 0 when it visited them all. */
    template <typename Visit>
    [[gnu::always_inline]] std::uint64_t for_each(std::size_t position, bool tile_selected,
                                                  Visit visit) {
      const TileColumns& tile = source_.columns_.tiles[position];
      if (!tile.blocks.empty() && (reach_ || !tile_selected) && periods_indexed(tile)) {
        return visit_reach(tile, tile_selected, visit);
      }
      std::uint32_t end = tile.entry_cycle;
      for (std::size_t first = 0; first < tile.sample_count; first += kBlockSamples) {
        const std::size_t count = block_size(tile.sample_count, first);
        unpack_columns(tile, tile_selected, first, count);
        for (std::size_t at = 0; at < count; ++at) {
          const std::uint32_t start = end + gaps_[at];
          end = start + durations_[at];
          visit(Sample(*this, at, first + at, start, end));
        }
      }
      return 0;
    }

   private:
    // The next sample to visit and the running end before it, an unwrapped tile-local offset.
    struct Cursor {
      std::size_t next = 0;
      std::uint64_t end = 0;
    };
    // A sample's unwrapped tile-local start and end.
    struct Span {
      std::uint64_t start;
      std::uint64_t end;
    };
    static constexpr std::uint64_t kPeriod = std::uint64_t{1} << 32;

    // The distance of the tile's entry from the shared base: a sample's raw offset is this plus
    // its tile-local start, modulo 2^32.
    [[nodiscard]] std::uint64_t entry_distance(const TileColumns& tile) const {
      return static_cast<std::uint32_t>(tile.entry_cycle - shared_base_);
    }

    /* Tile-local starts map onto raw offsets in periods of 2^32, one for each wrap of the
     * distance from the shared base, and the reach is looked up once in each. A tile that
     * wraps more often than it has blocks is read whole: looking it up would cost more. */
    [[nodiscard]] bool periods_indexed(const TileColumns& tile) const {
      const std::uint64_t periods = ((entry_distance(tile) + tile.blocks.ends.back()) >> 32) + 1;
      return periods <= tile.blocks.ends.size() - 1 || tile.sample_count == 0;
    }

    /* In the period whose raw offsets start at tile-local `base` (base + raw = local + entry
     * distance), the samples that the reach can take start before base + reach.to and end
     * after base + reach.from; their starts and ends rise, so they are a run, found from the
     * index and read from the block before it up to its last sample. The period's furthest
     * raw end is its last sample's. */
    template <typename Visit>
    std::uint64_t visit_reach(const TileColumns& tile, bool tile_selected, Visit& visit) {
      const std::uint64_t distance = entry_distance(tile);
      const std::uint64_t tile_end = tile.blocks.ends.back();
      const bool visits = tile_selected && reach_.has_value();
      std::uint64_t furthest = 0;
      Cursor cursor;
      if (tile.sample_count == 0) {
        return furthest;
      }
      for (std::uint64_t first_raw = 0; first_raw <= distance + tile_end; first_raw += kPeriod) {
        // Every tile-local start below `limit` maps into this period or an earlier one.
        const std::uint64_t limit = first_raw + kPeriod - distance;
        const Span last = last_starting_before(tile, limit);
        if (distance + last.start >= first_raw) {
          furthest = std::max(furthest, distance + last.end - first_raw);
        }
        if (!visits) {
          continue;
        }
        const std::uint64_t stop = std::min(first_raw + kPeriod, first_raw + reach_->to);
        if (stop > distance) {
          const std::uint64_t after = first_raw + reach_->from;
          if (after > distance) {
            seek(tile.blocks, cursor, after - distance);
          }
          visit_until(tile, cursor, stop - distance, visit);
        }
      }
      return furthest;
    }

    // The block `b` whose entry is the last of those below block count that `before(entry)`
    // holds for: block 0 when only its entry does.
    template <typename Before>
    [[nodiscard]] static std::size_t last_block(const BlockIndex& index, Before before) {
      const auto blocks = index.ends.first(index.ends.size() - 1);
      const auto found = std::partition_point(blocks.begin(), blocks.end(), before);
      return static_cast<std::size_t>(found - blocks.begin()) - 1;
    }

    // Moves the cursor forwards to the block of the first sample that may end after tile-local
    // `after`: every sample of the blocks before ends at or before their entry.
    static void seek(const BlockIndex& index, Cursor& cursor, std::uint64_t after) {
      const std::size_t block =
          last_block(index, [&](std::uint64_t entry) { return entry <= after; });
      if (block * index.block_samples > cursor.next) {
        cursor = {block * index.block_samples, index.ends[block]};
      }
    }

    // Visits the samples from the cursor on that start before tile-local `stop`.
    template <typename Visit>
    void visit_until(const TileColumns& tile, Cursor& cursor, std::uint64_t stop, Visit& visit) {
      while (cursor.next < tile.sample_count) {
        const std::size_t first = cursor.next;
        const std::size_t count = block_size(tile.sample_count, first);
        unpack_columns(tile, true, first, count);
        for (std::size_t at = 0; at < count; ++at) {
          const std::uint64_t start = cursor.end + gaps_[at];
          if (start >= stop) {
            return;
          }
          cursor = {first + at + 1, start + durations_[at]};
          visit(Sample(*this, at, first + at, tile.entry_cycle + static_cast<std::uint32_t>(start),
                       tile.entry_cycle + static_cast<std::uint32_t>(cursor.end)));
        }
      }
    }

    // The last sample that starts before tile-local `limit`, above 0: sample 0 starts at 0.
    [[nodiscard]] Span last_starting_before(const TileColumns& tile, std::uint64_t limit) {
      const BlockIndex& index = tile.blocks;
      const std::uint64_t tile_end = index.ends.back();
      if (tile_end < limit) {
        return {tile_end - tile.durations[tile.sample_count - 1], tile_end};
      }
      const std::size_t block =
          last_block(index, [&](std::uint64_t entry) { return entry < limit; });
      const std::size_t first = block * index.block_samples;
      // Every sample before the block ends before the limit; the last of them may be the one.
      Span last{0, 0};
      if (first > 0) {
        last = {index.ends[block] - tile.durations[first - 1], index.ends[block]};
      }
      std::uint64_t end = index.ends[block];
      const std::size_t block_end = std::min(tile.sample_count, first + index.block_samples);
      for (std::size_t chunk = first; chunk < block_end; chunk += kBlockSamples) {
        const std::size_t count = std::min(kBlockSamples, block_end - chunk);
        unpack_block(tile.start_gaps, chunk, count, gaps_);
        unpack_block(tile.durations, chunk, count, durations_);
        for (std::size_t at = 0; at < count; ++at) {
          const std::uint64_t start = end + gaps_[at];
          if (start >= limit) {
            return last;
          }
          end = start + durations_[at];
          last = {start, end};
        }
      }
      return last;
    }

    // The columns the pass reads of samples [first, first + count): an unselected tile counts
    // towards the profile's span only.
    void unpack_columns(const TileColumns& tile, bool tile_selected, std::size_t first,
                        std::size_t count) {
      unpack_block(tile.start_gaps, first, count, gaps_);
      unpack_block(tile.durations, first, count, durations_);
      if (!tile_selected) {
        return;
      }
      unpack_block(tile.phases, first, count, phases_);
      unpack_block(tile.epochs, first, count, epochs_);
      if (source_.needs_kinds_) {
        unpack_block(tile.kinds, first, count, kinds_);
      }
      if (source_.needs_kernels_) {
        unpack_block(tile.kernels, first, count, kernels_);
      }
      if (source_.needs_operations_) {
        unpack_block(tile.operations, first, count, operations_);
      }
      if (source_.needs_lists_) {
        unpack_block(tile.metadata, first, count, lists_);
      }
    }

    friend class Sample;
    const ColumnSource& source_;
    std::uint32_t shared_base_;
    std::optional<Reach> reach_;
    ColumnBlock gaps_{};
    ColumnBlock durations_{};
    ColumnBlock phases_{};
    ColumnBlock epochs_{};
    ColumnBlock kinds_{};
    ColumnBlock kernels_{};
    ColumnBlock operations_{};
    ColumnBlock lists_{};
  };

  [[nodiscard]] std::uint64_t clock_hz() const { return columns_.clock_hz; }
  [[nodiscard]] std::size_t tile_count() const { return columns_.tiles.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t position) const {
    return columns_.tiles[position].physical_tile;
  }
  [[nodiscard]] std::size_t sample_count(std::size_t position) const {
    return columns_.tiles[position].sample_count;
  }
  // The qualification is needed: the member's name hides the free function inside the class.
  [[nodiscard]] std::uint32_t cycle_origin() const { return norv_profile::cycle_origin(columns_); }
  [[nodiscard]] std::uint64_t entry_span(std::uint32_t base) const {
    return initial_sample_entry_span(columns_, base);
  }
  // Reads one sample straight from the tile's columns, independent of any reader and of the flags,
  // so columns the pass left packed are available too. The candidate's index must be the one
  // within the tile.
  [[nodiscard]] SampleRecord describe(const Candidate& candidate) const {
    const TileColumns& tile = columns_.tiles[candidate.position];
    const std::size_t at = candidate.index;
    return listed_record(candidate, static_cast<ProfileStepKind>(tile.kinds[at]), tile.phases[at],
                         tile.epochs[at], columns_.texts[tile.operations[at]],
                         columns_.texts[tile.kernels[at]], entries(tile.metadata[at]),
                         EntryTexts{columns_.texts});
  }

 private:
  // A list ends where the next one starts: with starts 0, 2, 5, list 1 begins at entry 2 and has 3
  // entries. Equal neighbouring starts give an empty list.
  [[nodiscard]] std::span<const MetadataIds> entries(std::size_t list) const {
    const std::uint32_t first = columns_.metadata_list_starts[list];
    return columns_.metadata_entries.subspan(first,
                                             columns_.metadata_list_starts[list + 1] - first);
  }

  // The identity of the group of dictionary entry `id` under the query's grouping by text.
  [[nodiscard]] TextIdentity identity(const GroupTable& groups, std::uint32_t id) const {
    // What the id means depends on the grouping: a constant's index, a text id or a metadata list
    // id. The cases must therefore match those of text_group(), which chose it.
    switch (groups.group_by()) {
      case GroupBy::Kind:
        return {kConstantNames[id], id};
      case GroupBy::Kernel:
        return kernel_identity(columns_.texts[id]);
      case GroupBy::Operation:
        return {columns_.texts[id], kNotConstant};
      case GroupBy::Metadata:
      case GroupBy::Phase:
      case GroupBy::Tile:
        break;
    }
    return metadata_identity(groups.metadata_key(), entries(id), EntryTexts{columns_.texts});
  }

  // Not owned: the columns must outlive this source and its readers.
  const ProfileColumns& columns_;
  bool needs_kinds_;
  bool needs_kernels_;
  bool needs_operations_;
  bool needs_lists_;
  std::vector<std::uint8_t> text_verdicts_;  // bit 0: the kernel filter's, bit 1: the operation's
  // Indexed by metadata list id, and filled only by prepare().
  std::vector<bool> list_verdicts_;
};

}  // namespace norv_profile::detail
