#include <norv_profile/store/analysis.hpp>

#include <cstdint>
#include <span>
#include <vector>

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

}  // namespace

QueryReport query(const Store& store, const Query& asked, std::size_t threads) {
  const std::size_t workers = detail::threads_or_machine(threads);
  return norv_profile::query(store.columns(), asked, parts_for(store, workers), workers);
}

BalanceReport balance(const Store& store, const Query& selection, BalanceLimits limits,
                      std::size_t threads) {
  const std::size_t workers = detail::threads_or_machine(threads);
  return norv_profile::balance(store.columns(), selection, limits, parts_for(store, workers),
                               workers);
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
  return norv_profile::calibrate_profiles(columns, parts, target, build_id, workers);
}

}  // namespace norv_profile::store
