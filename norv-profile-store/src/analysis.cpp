#include <norv_profile/store/analysis.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/pieces.hpp"
#include "common/thread_pool.hpp"

namespace norv_profile::store {

namespace {

/* The parts are the tiles cut into one range per thread, by samples: a part's pass is about as
 * long as any other's, and each thread takes one. Row groups as the parts left threads idle
 * (W(1472, 2048) is 8 row groups), and cutting each into two on 15 threads made one thread pass
 * two parts while the others waited: the merge that follows waits for the last part. On one
 * thread the whole store is one part, since parts only cost their partial states and the merge
 * of them; the answer is the same for any parts. */
std::vector<TileRange> parts_for(const Store& store, std::size_t threads) {
  const std::span<const TileColumns> tiles = store.columns().tiles;
  std::uint64_t samples = 0;
  for (const TileColumns& tile : tiles) {
    samples += tile.sample_count;
  }
  std::vector<TileRange> parts;
  std::size_t first = 0;
  std::uint64_t passed = 0;
  for (std::size_t part = 1; part <= threads; ++part) {
    // The end of this part: the first tile at or past its share of the samples.
    const std::uint64_t share = samples * part / threads;
    std::size_t last = first;
    while (last < tiles.size() && (passed < share || part == threads)) {
      passed += tiles[last++].sample_count;
    }
    if (last > first || parts.empty()) {
      parts.push_back({first, last});
    }
    first = last;
  }
  return parts;
}

/* The row groups of stores read in pieces (Store::read_in_pieces) as the pieces of an analysis:
 * a row group's pages are handed back once every one of its tiles has been read, by whichever
 * parts read them (two parts share a row group where the samples cut the tiles inside it). */
class RowGroupPieces final : public detail::Pieces {
 public:
  explicit RowGroupPieces(std::span<const Store* const> stores) {
    profiles_.reserve(stores.size());
    for (const Store* store : stores) {
      Profile& profile = profiles_.emplace_back();
      profile.store = store;
      profile.read = std::make_unique<std::atomic<std::size_t>[]>(store->row_groups().size());
    }
  }

  // These pieces, or none when no store is read in pieces.
  [[nodiscard]] const detail::Pieces* pieces() const {
    const bool any = std::any_of(profiles_.begin(), profiles_.end(), [](const Profile& profile) {
      return profile.store->read_in_pieces();
    });
    return any ? this : nullptr;
  }

  [[nodiscard]] std::size_t piece_end(std::size_t profile, std::size_t position) const override {
    const RowGroup& group = profiles_[profile].store->row_groups()[group_of(profile, position)];
    return group.first_tile + group.tile_count;
  }

  void passed(std::size_t profile, TileRange tiles) const override {
    const Profile& of = profiles_[profile];
    const std::size_t group = group_of(profile, tiles.first);
    const RowGroup& row_group = of.store->row_groups()[group];
    const std::size_t count = tiles.last - tiles.first;
    if (of.read[group].fetch_add(count) + count == row_group.tile_count) {
      of.store->release({row_group.first_tile, row_group.first_tile + row_group.tile_count});
    }
  }

 private:
  struct Profile {
    const Store* store = nullptr;
    std::unique_ptr<std::atomic<std::size_t>[]> read;  // the tiles of each row group read so far
  };

  // The row group that holds tile `position`: the first that ends past it.
  [[nodiscard]] std::size_t group_of(std::size_t profile, std::size_t position) const {
    const std::span<const RowGroup> groups = profiles_[profile].store->row_groups();
    return static_cast<std::size_t>(
        std::partition_point(groups.begin(), groups.end(),
                             [&](const RowGroup& group) {
                               return group.first_tile + group.tile_count <= position;
                             }) -
        groups.begin());
  }

  std::vector<Profile> profiles_;
};

}  // namespace

QueryReport query(const Store& store, const Query& asked, std::size_t threads) {
  const std::size_t workers = detail::threads_or_machine(threads);
  const Store* const stores[] = {&store};
  const RowGroupPieces pieces(stores);
  return detail::query(store.columns(), asked, parts_for(store, workers), workers, pieces.pieces());
}

BalanceReport balance(const Store& store, const Query& selection, BalanceLimits limits,
                      std::size_t threads) {
  const std::size_t workers = detail::threads_or_machine(threads);
  const Store* const stores[] = {&store};
  const RowGroupPieces pieces(stores);
  return detail::balance(store.columns(), selection, limits, parts_for(store, workers), workers,
                         pieces.pieces());
}

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const Store* const> stores, std::string_view target, std::string_view build_id,
    std::size_t threads) {
  const std::size_t workers = detail::threads_or_machine(threads);
  std::vector<ProfileColumns> columns;
  std::vector<std::vector<TileRange>> parts;
  columns.reserve(stores.size());
  parts.reserve(stores.size());
  for (const Store* store : stores) {
    columns.push_back(store->columns());
    parts.push_back(parts_for(*store, workers));
  }
  const RowGroupPieces pieces(stores);
  return detail::calibrate_profiles(columns, parts, target, build_id, workers, pieces.pieces());
}

}  // namespace norv_profile::store
