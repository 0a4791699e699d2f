#include <norv_profile/store/analysis.hpp>

#include <vector>

#include "common/thread_pool.hpp"

namespace norv_profile::store {

namespace {

/* The row groups are the parts, each a range of tiles stored together, so that threads take
 * them in turn. On one thread, parts would only cost their partial states and the merge of them:
 * the whole store is then one part, and its answer is the same. */
std::vector<TileRange> parts_for(const Store& store, std::size_t threads) {
  if (threads == 1) {
    return {{0, store.columns().tiles.size()}};
  }
  std::vector<TileRange> parts;
  parts.reserve(store.row_groups().size());
  for (const RowGroup& group : store.row_groups()) {
    parts.push_back({group.first_tile, group.first_tile + group.tile_count});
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
