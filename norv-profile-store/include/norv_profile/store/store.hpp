// The columnar profile store: a file of packed columns, grouped by ranges of tiles ("row
// groups"), that opens by mapping it into memory and is analysed in place. docs/store-format.md
// describes the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <norv_profile/columns.hpp>
#include <norv_profile/records.hpp>

namespace norv_profile::store {

// The version this build writes; it reads this one and every earlier one.
inline constexpr std::uint32_t kFormatVersion = 2;

// "FILE: what is wrong", one line.
struct StoreError {
  std::string message;
};

// Whether `first_bytes` (the start of a file, at least 8 bytes of it to answer yes) begin a store.
[[nodiscard]] bool starts_store(std::string_view first_bytes);

// Options out of their ranges make a writer throw std::invalid_argument.
struct WriteOptions {
  // A row group is closed once its columns reach this many bytes, or at the last tile.
  std::size_t row_group_bytes = std::size_t{4} << 20;
  // The samples per block of every tile's block index: a power of two from 1 to 65536.
  std::size_t block_samples = kIndexBlockSamples;
  // 1 writes what builds before the block indexes read, without them; 2 is this build's.
  std::uint32_t format_version = kFormatVersion;
};

/* Writes a store tile by tile, holding one row group's columns and the dictionaries at a time:
 * the memory it needs does not grow with the number of samples. The file is whole only once
 * `finish` succeeds; a writer dropped before that removes what it wrote.
 *
 * Written to a stream of the caller's, the store goes out in order without seeking, its messages
 * are the reason alone, and what becomes of a store left unfinished is the stream owner's: a
 * caller that writes into a temporary file and renames it once whole keeps the file it replaces
 * intact until then. */
class StoreWriter {
 public:
  [[nodiscard]] static std::variant<StoreWriter, StoreError> create(
      const std::filesystem::path& file, std::uint64_t clock_hz, WriteOptions options = {});
  StoreWriter(std::ostream& out, std::uint64_t clock_hz, WriteOptions options = {});

  StoreWriter(StoreWriter&&) noexcept;
  StoreWriter& operator=(StoreWriter&&) noexcept;
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;
  ~StoreWriter();

  [[nodiscard]] std::optional<StoreError> add(const TileProfile& tile);
  [[nodiscard]] std::optional<StoreError> finish();

 private:
  struct State;
  explicit StoreWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Empty on success.
[[nodiscard]] std::optional<StoreError> write_store(const std::filesystem::path& file,
                                                    const ProfileReport& report,
                                                    WriteOptions options = {});

/* By default, a store larger than this is read in pieces: opening, and every analysis of the
 * store (analysis.hpp), hands the pages of a row group back to the system once every tile of it has
 * been read, so that what the process holds of the file stays about a row group per thread however
 * large the store. The pages stay in the system's cache while it keeps them. A store no larger
 * stays mapped whole from opening on, for the analyses that follow. */
inline constexpr std::uint64_t kWholeStoreBytes = std::uint64_t{256} << 20;

// A range of tiles stored together, by their positions in the profile.
struct RowGroup {
  std::size_t first_tile;
  std::size_t tile_count;
  std::uint64_t sample_count;
};

/* An open store. Opening checks everything the views rely on before handing them out: the
 * header, the checksums of every section, the layout of every column, every value that indexes
 * something (ids, exchange rows) and every block index against the columns it indexes, row
 * groups in parallel. A store of version 1 has no block indexes: its tiles are read whole. A file
 * that fails any check is refused with one message; what is handed out can be read without further
 * checks. */
class Store {
 public:
  // `threads` 0 means as many as the machine has; a store larger than `whole_bytes` is read in
  // pieces (see kWholeStoreBytes).
  [[nodiscard]] static std::variant<Store, StoreError> open(
      const std::filesystem::path& file, std::size_t threads = 0,
      std::uint64_t whole_bytes = kWholeStoreBytes);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Views into the mapped file, valid while the store lives.
  [[nodiscard]] const ProfileColumns& columns() const;
  [[nodiscard]] std::span<const RowGroup> row_groups() const;
  [[nodiscard]] std::uint64_t sample_count() const;
  [[nodiscard]] std::uint64_t file_size() const;

  // Whether the store was larger than the `whole_bytes` it was opened with.
  [[nodiscard]] bool read_in_pieces() const;

  /* A store read in pieces hands the pages of the row groups wholly within `tiles` back to the
   * system (see kWholeStoreBytes), once a reader is done with them; any other store keeps them.
   * The views stay valid either way: what they show is read from the file again. */
  void release(TileRange tiles) const;

 private:
  struct State;
  explicit Store(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace norv_profile::store
