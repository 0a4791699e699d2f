/*
 * Writes a store front to back: the header, row groups as tiles arrive, then the dictionaries, the
 * directory and the trailer. add() encodes a tile and holds it until enough bytes are pending for
 * a row group; finish() writes the rest, which depends on all the tiles. Nothing already written
 * is changed later, so the output can be a stream that cannot seek. State counts the position
 * itself and remembers each section's place for the directory. After an error or a finish, further
 * calls are refused.
 */
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <norv_profile/store/store.hpp>

#include "format.hpp"

namespace norv_profile::store {
namespace {

// What the directory says of a tile, kept until finish() because the directory comes after all row
// groups.
struct DirectoryTile {
  std::uint32_t physical_tile;
  std::uint32_t entry_cycle;
  std::uint64_t sample_count;
};

using format::Section;

struct DirectoryRowGroup {
  Section section;
  std::uint64_t first_tile;
  std::uint64_t tile_count;
};

// The bytes the tile will take in its row group: its descriptors, 8 per index entry, and its
// columns.
std::size_t packed_size(const EncodedTile& tile) {
  std::size_t size = format::kTileDescriptorSize + tile.columns().blocks.ends.size() * 8;
  for (const std::vector<std::byte>& buffer : tile.buffers()) {
    size += buffer.size();
  }
  return size;
}

// Exactly 8 bytes: 4 for the base, 1 for the width and 3 zeros. put() writes as many bytes as its
// argument's type has, so the types here are part of the format.
void put_column(format::Output& out, const PackedColumn& column) {
  out.put(column.base);
  out.put(column.width);
  out.put(std::uint8_t{0});
  out.put(std::uint16_t{0});
}

}  // namespace

struct StoreWriter::State {
  std::filesystem::path file;  // empty when writing to a stream of the caller's
  std::ofstream owned;
  // Points into this same object unless the caller's stream replaces it, so a State must not be
  // moved; the writer holds it by pointer.
  std::ostream* out = &owned;
  std::uint64_t clock_hz = 0;
  WriteOptions options;
  ColumnEncoder encoder;
  // Encoded tiles not yet written. They are also the last ones in `tiles`.
  std::vector<EncodedTile> pending;
  std::size_t pending_bytes = 0;
  // Where the next section starts, counted from the first byte written and not asked of the
  // stream.
  std::uint64_t position = 0;
  std::vector<DirectoryTile> tiles;
  std::vector<DirectoryRowGroup> row_groups;
  std::vector<std::byte> buffer;
  bool finished = false;
  bool failed = false;

  // `options` must be declared before `encoder`, since indexed() reads it while the encoder is
  // being initialized.
  explicit State(WriteOptions given)
      : options(checked(given)), encoder(indexed() ? options.block_samples : 0) {}

  static WriteOptions checked(WriteOptions given) {
    if (given.format_version != format::kFirstVersion &&
        given.format_version != format::kIndexedVersion) {
      throw std::invalid_argument("a store cannot be written in format version " +
                                  std::to_string(given.format_version));
    }
    if (given.format_version >= format::kIndexedVersion &&
        !format::valid_block_samples(given.block_samples)) {
      throw std::invalid_argument("a store's index blocks cannot hold " +
                                  std::to_string(given.block_samples) + " samples");
    }
    return given;
  }

  [[nodiscard]] bool indexed() const { return options.format_version >= format::kIndexedVersion; }

  // Marks the writer as failed for good, so that no later call adds to a file with a damaged
  // section.
  std::optional<StoreError> failure(std::string_view what) {
    failed = true;
    return StoreError{file.empty() ? std::string(what) : file.string() + ": " + std::string(what)};
  }

  void write_header() {
    std::vector<std::byte> header;
    format::Output bytes(header);
    bytes.put(std::span<const std::byte>(format::kMagic));
    bytes.put(options.format_version);
    bytes.put(std::uint32_t{0});
    // The result is not tested here: a stream stays failed, so the next write_section reports it.
    out->write(reinterpret_cast<const char*>(header.data()),
               static_cast<std::streamsize>(header.size()));
    position = header.size();
  }

  // Writes `bytes` as one section padded to the alignment.
  std::optional<StoreError> write_section(std::span<const std::byte> bytes, Section& section) {
    // Length and checksum leave out the padding. A section of 13 bytes is followed by 3 zeros and
    // moves the position by 16, so the next one is aligned again, the header being 16 bytes
    // itself.
    section = {position, bytes.size(), format::checksum(bytes)};
    static constexpr std::array<std::byte, format::kAlignment> kZeros{};
    const std::size_t padding = format::aligned(bytes.size()) - bytes.size();
    out->write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    out->write(reinterpret_cast<const char*>(kZeros.data()), static_cast<std::streamsize>(padding));
    position += bytes.size() + padding;
    if (!*out) {
      return failure("cannot write: " + std::generic_category().message(errno));
    }
    return std::nullopt;
  }

  // Writes the pending tiles as one section, in the order read_row_group expects: the descriptors
  // of all tiles, then all their indexes, then all their values. With nothing pending it writes no
  // group.
  std::optional<StoreError> flush_row_group() {
    if (pending.empty()) {
      return std::nullopt;
    }
    buffer.clear();
    buffer.reserve(pending_bytes);
    format::Output section(buffer);
    for (const EncodedTile& tile : pending) {
      const TileColumns& columns = tile.columns();
      section.put(std::uint64_t{columns.exchange_count});
      section.put(std::uint64_t{columns.activity_count});
      for (const ColumnMember& member : kTileColumns) {
        put_column(section, columns.*member.column);
      }
    }
    if (indexed()) {
      for (const EncodedTile& tile : pending) {
        for (const std::uint64_t end : tile.columns().blocks.ends) {
          section.put(end);
        }
      }
    }
    for (const EncodedTile& tile : pending) {
      for (const std::vector<std::byte>& column : tile.buffers()) {
        section.put(column);
      }
    }
    // The first tile's number is derived from the pending count, so this must come before the
    // clear.
    DirectoryRowGroup group{{}, tiles.size() - pending.size(), pending.size()};
    pending.clear();
    pending_bytes = 0;
    if (auto error = write_section(buffer, group.section)) {
      return error;
    }
    // Only a group that was written gets into the directory.
    row_groups.push_back(group);
    return std::nullopt;
  }
};

StoreWriter::StoreWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
StoreWriter::StoreWriter(StoreWriter&&) noexcept = default;
StoreWriter& StoreWriter::operator=(StoreWriter&&) noexcept = default;

// A file that was never finished has no usable trailer, so it is closed and removed. A caller's
// stream is left as it is, and a moved-from writer has no state to look at. The error code keeps
// the removal from throwing out of a destructor.
StoreWriter::~StoreWriter() {
  if (state_ != nullptr && !state_->finished && !state_->file.empty()) {
    state_->owned.close();
    std::error_code ignored;
    std::filesystem::remove(state_->file, ignored);
  }
}

std::variant<StoreWriter, StoreError> StoreWriter::create(const std::filesystem::path& file,
                                                          std::uint64_t clock_hz,
                                                          WriteOptions options) {
  // Comes before the file is opened, so options that are refused by an exception leave an existing
  // file untouched.
  auto state = std::make_unique<State>(options);
  state->file = file;
  state->clock_hz = clock_hz;
  state->owned.open(file, std::ios::binary | std::ios::trunc);
  if (!state->owned) {
    return StoreError{file.string() + ": cannot create: " + std::generic_category().message(errno)};
  }
  state->write_header();
  return StoreWriter(std::move(state));
}

// The stream is only pointed to and must outlive the writer. The path stays empty, which is how
// the other methods tell this case.
StoreWriter::StoreWriter(std::ostream& out, std::uint64_t clock_hz, WriteOptions options)
    : state_(std::make_unique<State>(options)) {
  state_->out = &out;
  state_->clock_hz = clock_hz;
  state_->write_header();
}

std::optional<StoreError> StoreWriter::add(const TileProfile& tile) {
  State& state = *state_;
  if (state.finished || state.failed) {
    return state.failure("the writer is finished or failed");
  }
  EncodedTile encoded = state.encoder.encode(tile);
  // Even a tile without samples has one index entry, so an empty index is no ordinary result.
  if (state.indexed() && encoded.columns().blocks.empty()) {
    return state.failure("tile " + std::to_string(state.tiles.size()) +
                         " runs for 2^63 cycles or more, beyond what its block index can hold");
  }
  // Recorded in both lists together; flush_row_group counts on it to number the group's tiles.
  state.tiles.push_back({tile.physical_tile, encoded.columns().entry_cycle, tile.samples.size()});
  state.pending_bytes += packed_size(encoded);
  state.pending.push_back(std::move(encoded));
  // Tested after adding, so a group may exceed the limit by part of its last tile: with a limit of
  // 100, two tiles of 60 bytes make one group of 120.
  if (state.pending_bytes >= state.options.row_group_bytes) {
    return state.flush_row_group();
  }
  return std::nullopt;
}

// Without a successful call the store has no directory, and a file is removed by the destructor.
std::optional<StoreError> StoreWriter::finish() {
  State& state = *state_;
  if (state.finished || state.failed) {
    return state.failure("the writer is finished or failed");
  }
  if (auto error = state.flush_row_group()) {
    return error;
  }

  std::vector<std::byte> bytes;
  format::Output dictionaries(bytes);
  const auto texts = state.encoder.texts();
  const auto list_starts = state.encoder.metadata_list_starts();
  const auto entries = state.encoder.metadata_entries();
  std::uint64_t text_bytes = 0;
  for (const std::string_view text : texts) {
    text_bytes += text.size();
  }
  dictionaries.put(std::uint64_t{texts.size()});
  dictionaries.put(text_bytes);
  // The first start, 0, is implied: only the ends of the lists are counted and written, and the
  // reader puts the 0 back.
  dictionaries.put(std::uint64_t{list_starts.size() - 1});
  dictionaries.put(std::uint64_t{entries.size()});
  std::uint64_t text_end = 0;
  for (const std::string_view text : texts) {
    text_end += text.size();
    dictionaries.put(text_end);
  }
  for (const std::string_view text : texts) {
    dictionaries.put(text);
  }
  for (std::size_t list = 1; list < list_starts.size(); ++list) {
    dictionaries.put(std::uint64_t{list_starts[list]});
  }
  for (const MetadataIds& entry : entries) {
    dictionaries.put(entry.name);
    dictionaries.put(entry.value);
  }
  // Written before the directory, which has to state this section's offset and checksum.
  Section dictionary_section{};
  if (auto error = state.write_section(bytes, dictionary_section)) {
    return error;
  }

  bytes.clear();
  format::Output directory(bytes);
  directory.put(state.clock_hz);
  directory.put(std::uint64_t{state.tiles.size()});
  directory.put(std::uint64_t{state.row_groups.size()});
  format::put(directory, dictionary_section);
  if (state.indexed()) {
    directory.put(std::uint64_t{state.options.block_samples});
  }
  for (const DirectoryTile& tile : state.tiles) {
    directory.put(tile.physical_tile);
    directory.put(tile.entry_cycle);
    directory.put(tile.sample_count);
  }
  for (const DirectoryRowGroup& group : state.row_groups) {
    format::put(directory, group.section);
    directory.put(group.first_tile);
    directory.put(group.tile_count);
  }
  Section directory_section{};
  if (auto error = state.write_section(bytes, directory_section)) {
    return error;
  }

  // The trailer bypasses write_section: 24 bytes of section and 8 of magic make the 32 that a
  // reader looks for at the very end.
  bytes.clear();
  format::Output trailer(bytes);
  format::put(trailer, directory_section);
  trailer.put(std::span<const std::byte>(format::kMagic));
  state.out->write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may fail only when they are flushed or closed, so this comes before the last
  // test of the stream.
  if (state.file.empty()) {
    state.out->flush();
  } else {
    state.owned.close();
  }
  if (!*state.out) {
    return state.failure("cannot write: " + std::generic_category().message(errno));
  }
  // Set only after everything has succeeded, as it stops the destructor from removing the file.
  state.finished = true;
  return std::nullopt;
}

std::optional<StoreError> write_store(const std::filesystem::path& file,
                                      const ProfileReport& report, WriteOptions options) {
  auto created = StoreWriter::create(file, report.clock_hz, options);
  if (auto* error = std::get_if<StoreError>(&created)) {
    return std::move(*error);
  }
  auto& writer = std::get<StoreWriter>(created);
  for (const TileProfile& tile : report.tiles) {
    // Returning early destroys the writer unfinished, which removes the partial file.
    if (auto error = writer.add(tile)) {
      return error;
    }
  }
  return writer.finish();
}

}  // namespace norv_profile::store
