/*
 * Opens a store by mapping its file into memory and checking it before any column is handed out.
 * Store::open works inwards: header and trailer, then the directory the trailer points to, then
 * the dictionaries and finally the row groups, in parallel; each of these sections passes through
 * checked() before it is parsed. Columns and texts are not copied: they point into the mapping,
 * which State owns together with the tables built here. Lengths and counts from the file are
 * compared with the bytes that are left before they are used to size or index anything, and the
 * first inconsistency ends the opening with a reason.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <norv_profile/store/store.hpp>

#include "common/packed_offsets.hpp"
#include "common/thread_pool.hpp"
#include "format.hpp"
#include "mapping.hpp"

namespace norv_profile::store {
namespace {

using Bytes = std::span<const std::byte>;

// Ids are 32 bits wide, so a table indexed by them may have up to kMaximumId + 1 rows, the last
// with the id kMaximumId.
constexpr std::uint64_t kMaximumId = std::numeric_limits<std::uint32_t>::max();

using format::Section;

// The bytes of `section` when it lies in [first, end) of the file and matches its checksum; the
// reason otherwise.
std::variant<Bytes, std::string> checked(const detail::Mapping& file, const Section& section,
                                         std::uint64_t first, std::uint64_t end,
                                         std::string_view name) {
  // The order matters: the offset is known to be at most `end` before it is subtracted from it, so
  // the difference cannot wrap. With an end of 100, an offset of 90 and a length of 20, 20 exceeds
  // the 10 bytes left and the section is refused, without ever forming a sum that might overflow.
  if (section.offset < first || section.offset > end || section.length > end - section.offset) {
    return "truncated or corrupted: " + std::string(name) + " lies outside the file";
  }
  const Bytes bytes = file.bytes().subspan(static_cast<std::size_t>(section.offset),
                                           static_cast<std::size_t>(section.length));
  file.read_ahead(bytes);  // the checksum reads every byte
  if (format::checksum(bytes) != section.checksum) {
    return "corrupted: the checksum of " + std::string(name) + " does not match";
  }
  return bytes;
}

}  // namespace

// What a Store refers to, kept behind one pointer so that moving the Store moves none of it: the
// texts and columns point into `mapping`, and the tiles' block indexes into `block_ends`.
struct Store::State {
  detail::Mapping mapping;
  // Views into the mapping, indexed by text id.
  std::vector<std::string_view> texts;
  // One more than there are lists: list l holds the entries from list_starts[l] up to
  // list_starts[l + 1].
  std::vector<std::uint32_t> list_starts;
  std::vector<MetadataIds> entries;
  std::vector<TileColumns> tiles;
  std::vector<RowGroup> row_groups;
  // Parallel to row_groups: the section at an index belongs to the group at that index.
  std::vector<Section> row_group_sections;
  ProfileColumns columns;
  std::uint64_t sample_count = 0;
  std::uint32_t version = 0;
  std::uint64_t block_samples = 0;                     // 0 in a store without block indexes
  std::vector<std::vector<std::uint64_t>> block_ends;  // per row group, its tiles' in order
  bool in_pieces = false;                              // see kWholeStoreBytes

  explicit State(detail::Mapping mapped) : mapping(std::move(mapped)) {}

  // Fills texts, list_starts and entries from the section's bytes, or returns why it cannot.
  std::optional<std::string> read_dictionaries(Bytes bytes);
  // Points the columns of one group's tiles into the mapping and checks their values. Calls for
  // different groups may run at once: each changes only the tiles of its own group and its own
  // element of block_ends.
  std::optional<std::string> read_row_group(std::size_t index);
};

// The section is four counts, the end of each text, the texts run together, the end of each list,
// then the entries. Ends instead of lengths let one pass check that the pieces are in order and
// leave no gap.
std::optional<std::string> Store::State::read_dictionaries(Bytes bytes) {
  format::Input in(bytes);
  const auto text_count = in.get<std::uint64_t>();
  const auto text_bytes = in.get<std::uint64_t>();
  const auto list_count = in.get<std::uint64_t>();
  const auto entry_count = in.get<std::uint64_t>();
  // Every count is bounded by the bytes left before anything is sized by it.
  if (in.overrun() || text_count > in.remaining() / 8 || text_count > kMaximumId + 1 ||
      list_count > in.remaining() / 8 || list_count > kMaximumId + 1 ||
      entry_count > in.remaining() / 8 || entry_count > kMaximumId) {
    return "the dictionaries are inconsistent";
  }
  // Each product is bounded by the check above and cannot overflow. A range that does not fit
  // comes back empty and marks `in` as overrun, so one check after the four covers them all; it
  // also refuses bytes left over.
  format::Input ends(in.take(text_count * 8));
  const Bytes blob = in.take(text_bytes);
  format::Input list_ends(in.take(list_count * 8));
  format::Input entry_ids(in.take(entry_count * 8));
  if (in.overrun() || in.remaining() != 0) {
    return "the dictionaries are inconsistent";
  }
  texts.reserve(static_cast<std::size_t>(text_count));
  std::uint64_t start = 0;
  for (std::uint64_t t = 0; t < text_count; ++t) {
    const auto end = ends.get<std::uint64_t>();
    // An end may equal the start, which is an empty text, but may not lie before it, or the length
    // below would wrap. Ends of 2 and 5 give a text of 2 bytes at 0 and one of 3 bytes at 2.
    if (end < start || end > text_bytes) {
      return "the dictionaries are inconsistent";
    }
    texts.emplace_back(reinterpret_cast<const char*>(blob.data()) + start,
                       static_cast<std::size_t>(end - start));
    start = end;
  }
  // The last text must end where the blob does, so that no byte of it belongs to no text.
  if (start != text_bytes) {
    return "the dictionaries are inconsistent";
  }
  list_starts.reserve(static_cast<std::size_t>(list_count) + 1);
  // The file stores only the ends, so the first start is put in here. Ends of 2, 2 and 5 become
  // starts of 0, 2, 2 and 5, where the second list is empty.
  list_starts.push_back(0);
  for (std::uint64_t l = 0; l < list_count; ++l) {
    const auto end = list_ends.get<std::uint64_t>();
    if (end < list_starts.back() || end > entry_count) {
      return "the dictionaries are inconsistent";
    }
    // The cast loses nothing: `end` is at most entry_count, which was limited to kMaximumId.
    list_starts.push_back(static_cast<std::uint32_t>(end));
  }
  if (list_starts.back() != entry_count) {
    return "the dictionaries are inconsistent";
  }
  entries.reserve(static_cast<std::size_t>(entry_count));
  for (std::uint64_t e = 0; e < entry_count; ++e) {
    // Braces evaluate their initializers from left to right, so the name is read before the value,
    // as they are stored. Parentheses would not promise that order.
    const MetadataIds ids{entry_ids.get<std::uint32_t>(), entry_ids.get<std::uint32_t>()};
    // Both are indexes into texts, so readers can look them up without a check of their own.
    if (ids.name >= text_count || ids.value >= text_count) {
      return "the dictionaries are inconsistent";
    }
    entries.push_back(ids);
  }
  return std::nullopt;
}

namespace {

// Whether every value of `column` (of `count` values) is below `limit`.
bool all_below(const PackedColumn& column, std::size_t count, std::uint64_t limit) {
  // A width of 0 stores no offsets: every value is the base. An empty column passes whatever its
  // base is.
  if (column.width == 0 || count == 0) {
    return count == 0 || column.base < limit;
  }
  // With a base of 10 and one-byte offsets no value exceeds 265, so a limit of 300 holds without
  // reading the column.
  if (column.base + norv_profile::detail::widest_offset(column.width) < limit) {
    return true;  // no offset of this width can reach the limit, nor wrap
  }
  // Without a wrap the largest value is the base plus the largest offset, so the offsets need no
  // decoding into values.
  if (norv_profile::detail::offsets_never_wrap(column)) {
    return column.base + norv_profile::detail::largest_offset(column, 0, count) < limit;
  }
  // Values wrap round modulo 2^32, so the largest is that of the values themselves.
  std::array<std::uint32_t, 1024> block;
  // Decoding goes block by block through a fixed buffer, so the memory used does not grow with the
  // column; the last block may be shorter.
  for (std::size_t first = 0; first < count; first += block.size()) {
    const std::size_t size = std::min(block.size(), count - first);
    unpack(column, first, std::span(block.data(), size));
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < size; ++i) {
      largest = std::max(largest, block[i]);
    }
    if (largest >= limit) {
      return false;
    }
  }
  return true;
}

// The exchange side table refers to its samples and activities consistently.
bool exchange_consistent(const TileColumns& tile) {
  // The smallest sample the next row may name. It has 64 bits because the row after sample 2^32 -
  // 1 needs 2^32 here, which in 32 bits would be 0 and let any sample follow.
  std::uint64_t next_sample = 0;
  std::uint64_t activities = 0;
  for (std::size_t row = 0; row < tile.exchange_count; ++row) {
    const std::uint32_t sample = tile.exchange_samples[row];
    // Rows must be strictly ascending: after sample 3 the next may be 4 or more, so a repeated 3
    // is refused as well as a 2.
    if (sample < next_sample || sample >= tile.sample_count) {
      return false;
    }
    next_sample = std::uint64_t{sample} + 1;
    activities += tile.exchange_activity_counts[row];
  }
  return activities == tile.activity_count;
}

}  // namespace

// Works in three passes over the group: lay out its columns from the descriptors, check the values
// in them, then check the block indexes. A later pass reads only what the earlier ones have shown
// to lie inside the section.
std::optional<std::string> Store::State::read_row_group(std::size_t index) {
  const RowGroup& group = row_groups[index];
  const std::string name = "row group " + std::to_string(index);
  auto section = checked(mapping, row_group_sections[index], format::kHeaderSize,
                         mapping.bytes().size(), name);
  if (auto* failure = std::get_if<std::string>(&section)) {
    return std::move(*failure);
  }
  const Bytes bytes = std::get<Bytes>(section);
  format::Input descriptors(bytes);
  std::uint64_t data_offset = 0;
  // The descriptors first: they give every column's length, and the lengths must add up to the
  // section exactly before any column is read.
  if (group.tile_count > bytes.size() / format::kTileDescriptorSize) {
    return name + " is inconsistent";
  }
  data_offset = group.tile_count * format::kTileDescriptorSize;
  // The block indexes follow the descriptors; they are checked against the columns below.
  const std::uint64_t index_offset = data_offset;
  if (block_samples != 0) {
    for (std::size_t t = group.first_tile; t < group.first_tile + group.tile_count; ++t) {
      // With 1000 samples in blocks of 256 there are 3 full blocks, a partial one and one more
      // entry: 5 entries, or 40 bytes.
      const std::uint64_t entries = format::index_entries(tiles[t].sample_count, block_samples);
      // data_offset never passes the end of the section, here or in the loop over the columns, so
      // the subtraction cannot wrap.
      if (entries > (bytes.size() - data_offset) / 8) {
        return name + " is inconsistent";
      }
      data_offset += entries * 8;
    }
  }
  for (std::size_t t = group.first_tile; t < group.first_tile + group.tile_count; ++t) {
    TileColumns& tile = tiles[t];
    // Both counts are set before the columns are visited, because value_count takes a column's
    // length from the tile.
    tile.exchange_count = static_cast<std::size_t>(descriptors.get<std::uint64_t>());
    tile.activity_count = static_cast<std::size_t>(descriptors.get<std::uint64_t>());
    // Exchange rows are distinct samples.
    if (tile.exchange_count > tile.sample_count) {
      return name + " is inconsistent";
    }
    for (const ColumnMember& member : kTileColumns) {
      PackedColumn& column = tile.*member.column;
      column.base = descriptors.get<std::uint32_t>();
      column.width = descriptors.get<std::uint8_t>();
      descriptors.skip(3);
      const std::uint64_t count = value_count(tile, member.counted_by);
      const std::uint64_t left = bytes.size() - data_offset;
      // The width is checked before it divides. A constant column takes no bytes, so its count is
      // not limited by what is left.
      if ((column.width != 0 && column.width != 1 && column.width != 2 && column.width != 4) ||
          (column.width != 0 && count > left / column.width)) {
        return name + " is inconsistent";
      }
      // A pointer into the mapping; the values stay in the file's pages.
      column.data = bytes.data() + data_offset;
      data_offset += count * column.width;
    }
  }
  if (descriptors.overrun() || data_offset != bytes.size()) {
    return name + " is inconsistent";
  }
  for (std::size_t t = group.first_tile; t < group.first_tile + group.tile_count; ++t) {
    const TileColumns& tile = tiles[t];
    const std::size_t samples = tile.sample_count;
    // Operations and kernels are indexes into the texts and metadata into the lists, so the
    // dictionaries must have been read before any row group. The test for samples comes before the
    // first gap is looked at, as an empty tile has none.
    if (!all_below(tile.kinds, samples, 256) ||
        !all_below(tile.operations, samples, texts.size()) ||
        !all_below(tile.kernels, samples, texts.size()) ||
        !all_below(tile.metadata, samples, list_starts.size() - 1) ||
        !all_below(tile.activity_kinds, tile.activity_count, 256) || !exchange_consistent(tile) ||
        (samples > 0 && tile.start_gaps[0] != 0)) {
      return name + ", tile " + std::to_string(t) + ": a column holds values out of range";
    }
  }
  if (block_samples != 0) {
    // An index that skipped a sample a window overlaps would change answers, not only what is
    // read: each is recomputed from its columns and must match the stored one exactly, at the
    // cost of a pass over two columns.
    std::vector<std::uint64_t>& ends = block_ends[index];
    // Starts at the group's first index and runs on from tile to tile, so the loop must visit the
    // tiles in file order. The layout above has already made sure that the entries are there.
    format::Input stored(bytes.subspan(static_cast<std::size_t>(index_offset)));
    std::vector<std::uint64_t> computed;
    std::size_t total = 0;
    for (std::size_t t = group.first_tile; t < group.first_tile + group.tile_count; ++t) {
      total +=
          static_cast<std::size_t>(format::index_entries(tiles[t].sample_count, block_samples));
    }
    // The tiles get spans into `ends` while it is still growing. All its room is reserved first,
    // since a reallocation would leave the spans of earlier tiles dangling.
    ends.reserve(total);
    for (std::size_t t = group.first_tile; t < group.first_tile + group.tile_count; ++t) {
      const auto mismatch = [&] {
        return name + ", tile " + std::to_string(t) +
               ": the block index does not match the samples";
      };
      if (!index_blocks(tiles[t], static_cast<std::size_t>(block_samples), computed)) {
        return mismatch();
      }
      for (const std::uint64_t end : computed) {
        if (stored.get<std::uint64_t>() != end) {
          return mismatch();
        }
      }
      // The span is taken before the insertion and covers the reserved room that the next
      // statement fills.
      tiles[t].blocks = {std::span(ends.data() + ends.size(), computed.size()),
                         static_cast<std::size_t>(block_samples)};
      ends.insert(ends.end(), computed.begin(), computed.end());
    }
  }
  // The checks have touched every page of the section. Letting them go keeps the opening of a
  // large file from holding it all in memory; the column pointers stay valid and fault the pages
  // back in when read.
  if (in_pieces) {
    mapping.release(bytes);
  }
  return std::nullopt;
}

bool starts_store(std::string_view first_bytes) {
  // The length is tested first, so memcmp never reads past a short or empty input.
  return first_bytes.size() >= format::kMagic.size() &&
         std::memcmp(first_bytes.data(), format::kMagic.data(), format::kMagic.size()) == 0;
}

// These are defined here because destroying the pointer needs State to be complete.
Store::Store(std::unique_ptr<State> state) : state_(std::move(state)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

const ProfileColumns& Store::columns() const {
  return state_->columns;
}
std::span<const RowGroup> Store::row_groups() const {
  return state_->row_groups;
}
std::uint64_t Store::sample_count() const {
  return state_->sample_count;
}
std::uint64_t Store::file_size() const {
  return state_->mapping.bytes().size();
}
bool Store::read_in_pieces() const {
  return state_->in_pieces;
}

// Lets go of the row groups that lie wholly inside [first, last); one that is only partly covered
// may still be in use for its other tiles. With groups of four tiles and a range from 2 to 9, only
// the group of tiles 4 to 7 is released.
void Store::release(TileRange tiles) const {
  if (!state_->in_pieces) {
    return;
  }
  const std::vector<RowGroup>& groups = state_->row_groups;
  // The binary search relies on the groups being in tile order, which open() has checked.
  auto group = std::partition_point(groups.begin(), groups.end(), [&](const RowGroup& candidate) {
    return candidate.first_tile < tiles.first;
  });
  for (; group != groups.end() && group->first_tile + group->tile_count <= tiles.last; ++group) {
    const Section& section =
        state_->row_group_sections[static_cast<std::size_t>(group - groups.begin())];
    state_->mapping.release(state_->mapping.bytes().subspan(
        static_cast<std::size_t>(section.offset), static_cast<std::size_t>(section.length)));
  }
}

std::variant<Store, StoreError> Store::open(const std::filesystem::path& file, std::size_t threads,
                                            std::uint64_t whole_bytes) {
  const auto refuse = [&](std::string_view reason) {
    return StoreError{file.string() + ": " + std::string(reason)};
  };
  auto mapped = detail::Mapping::open(file);
  if (auto* failure = std::get_if<std::string>(&mapped)) {
    return refuse(*failure);
  }
  auto state = std::make_unique<State>(std::move(std::get<detail::Mapping>(mapped)));
  const Bytes bytes = state->mapping.bytes();
  // A file of exactly whole_bytes still counts as whole.
  state->in_pieces = bytes.size() > whole_bytes;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Tested before the size, so that a short file of another kind is called no store instead of a
  // truncated one. An empty file has no mapped data and is refused here by its length.
  if (!starts_store(text)) {
    return refuse("not a profile store");
  }
  // From here on the 16 bytes of the header and the 32 of the trailer are known to exist and not
  // to overlap, which the subspans below rely on.
  if (bytes.size() < format::kHeaderSize + format::kTrailerSize) {
    return refuse("truncated: the file ends before its trailer");
  }
  format::Input header(
      bytes.subspan(format::kMagic.size(), format::kHeaderSize - format::kMagic.size()));
  const auto version = header.get<std::uint32_t>();
  const auto flags = header.get<std::uint32_t>();
  // Decided before anything else is parsed, since the version determines how the directory and the
  // row groups are laid out.
  if (version < format::kFirstVersion || version > kFormatVersion) {
    return refuse("store format version " + std::to_string(version) +
                  " is not supported (this build reads versions " +
                  std::to_string(format::kFirstVersion) + " to " + std::to_string(kFormatVersion) +
                  ")");
  }
  state->version = version;
  if (flags != 0) {
    return refuse("the header has flags this build does not know");
  }
  const Bytes trailer_bytes = bytes.last(format::kTrailerSize);
  // The magic is repeated in the last 8 bytes, from byte 24 of the trailer, so a file cut off at
  // its end is noticed before its offsets are believed.
  if (!starts_store(std::string_view(reinterpret_cast<const char*>(trailer_bytes.data()) +
                                         format::kTrailerSize - format::kMagic.size(),
                                     format::kMagic.size()))) {
    return refuse("truncated or corrupted: the trailer is missing");
  }
  format::Input trailer(trailer_bytes);
  const Section directory_section = format::get_section(trailer);
  const std::uint64_t body_end = bytes.size() - format::kTrailerSize;
  auto directory_bytes =
      checked(state->mapping, directory_section, format::kHeaderSize, body_end, "the directory");
  if (auto* failure = std::get_if<std::string>(&directory_bytes)) {
    return refuse(*failure);
  }
  format::Input directory(std::get<Bytes>(directory_bytes));
  const auto clock_hz = directory.get<std::uint64_t>();
  const auto tile_count = directory.get<std::uint64_t>();
  const auto row_group_count = directory.get<std::uint64_t>();
  const Section dictionary_section = format::get_section(directory);
  // In version 1 block_samples stays 0, which read_row_group takes to mean that there are no
  // indexes.
  if (version >= format::kIndexedVersion) {
    state->block_samples = directory.get<std::uint64_t>();
    if (!format::valid_block_samples(state->block_samples)) {
      return refuse("the directory is inconsistent");
    }
  }
  // Each count is bounded by division first, so the products cannot overflow. Then the sizes must
  // match exactly: 2 tiles and 1 row group need 2 * 16 + 40 = 72 bytes.
  if (directory.overrun() || tile_count > directory.remaining() / format::kDirectoryTileSize ||
      row_group_count > directory.remaining() / format::kDirectoryRowGroupSize ||
      directory.remaining() != tile_count * format::kDirectoryTileSize +
                                   row_group_count * format::kDirectoryRowGroupSize) {
    return refuse("the directory is inconsistent");
  }
  // The dictionaries must end where the directory starts or before it.
  auto dictionary_bytes = checked(state->mapping, dictionary_section, format::kHeaderSize,
                                  directory_section.offset, "the dictionaries");
  if (auto* failure = std::get_if<std::string>(&dictionary_bytes)) {
    return refuse(*failure);
  }
  if (auto failure = state->read_dictionaries(std::get<Bytes>(dictionary_bytes))) {
    return refuse(*failure);
  }

  // Sized once and never resized afterwards, so the jobs below can fill different tiles at the
  // same time.
  state->tiles.resize(static_cast<std::size_t>(tile_count));
  for (TileColumns& tile : state->tiles) {
    tile.physical_tile = directory.get<std::uint32_t>();
    tile.entry_cycle = directory.get<std::uint32_t>();
    const auto samples = directory.get<std::uint64_t>();
    // A sample takes at least no bytes of a constant column, so the bound is the counter's: a
    // tile's index of a sample must fit the 32-bit exchange rows.
    if (samples > kMaximumId + 1) {
      return refuse("the directory is inconsistent");
    }
    tile.sample_count = static_cast<std::size_t>(samples);
    state->sample_count += samples;
  }
  std::uint64_t next_tile = 0;
  for (std::uint64_t g = 0; g < row_group_count; ++g) {
    Section section = format::get_section(directory);
    const auto first_tile = directory.get<std::uint64_t>();
    const auto tiles = directory.get<std::uint64_t>();
    // Each group must start where the one before it ended. That makes the groups disjoint, which
    // the parallel jobs need, and sorted, which release() needs. next_tile is at most tile_count,
    // so the subtraction cannot wrap.
    if (first_tile != next_tile || tiles > tile_count - next_tile) {
      return refuse("the directory is inconsistent");
    }
    next_tile += tiles;
    std::uint64_t samples = 0;
    for (std::uint64_t t = first_tile; t < first_tile + tiles; ++t) {
      samples += state->tiles[static_cast<std::size_t>(t)].sample_count;
    }
    state->row_groups.push_back(
        {static_cast<std::size_t>(first_tile), static_cast<std::size_t>(tiles), samples});
    state->row_group_sections.push_back(section);
  }
  // A tile outside every group would be left without columns.
  if (next_tile != tile_count) {
    return refuse("the directory is inconsistent");
  }
  // The outer vector gets its full size before the jobs start; each then fills only its own
  // element.
  state->block_ends.resize(state->row_groups.size());

  // Row groups are checked in parallel; the first failure in file order is the one reported, so
  // that the message does not depend on the threads.
  struct RowGroupFailure {
    std::string message;
  };
  try {
    norv_profile::detail::for_each_job(
        state->row_groups.size(), norv_profile::detail::threads_or_machine(threads),
        [&](std::size_t group, std::size_t /*worker*/) {
          if (std::optional<std::string> failure = state->read_row_group(group)) {
            // A job returns nothing, so its failure travels as an exception and becomes a
            // StoreError below.
            throw RowGroupFailure{std::move(*failure)};
          }
        });
  } catch (const RowGroupFailure& failure) {
    return refuse(failure.message);
  }

  // Filled in last, when the dictionaries are complete and read_row_group has given every tile its
  // columns.
  state->columns = {
      .clock_hz = clock_hz,
      .texts = state->texts,
      .metadata_list_starts = state->list_starts,
      .metadata_entries = state->entries,
      .tiles = state->tiles,
  };
  return Store(std::move(state));
}

}  // namespace norv_profile::store
