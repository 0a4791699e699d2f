/*
 * Runs the library's analyses on an open store by handing its columns on, with the row groups as
 * the parts to work on. The calls are qualified with `norv_profile::` to reach the library's
 * functions instead of the ones defined here.
 */
#include <norv_profile/store/analysis.hpp>

#include <vector>

#include "common/thread_pool.hpp"

namespace norv_profile::store {

namespace {

// The row groups are the parts: each is a range of tiles stored together.
std::vector<TileRange> row_group_parts(const Store& store) {
  // The ranges are half-open: a group with first tile 4 and 3 tiles becomes {4, 7}. They keep the
  // order of the row groups.
  std::vector<TileRange> parts;
  parts.reserve(store.row_groups().size());
  for (const RowGroup& group : store.row_groups()) {
    parts.push_back({group.first_tile, group.first_tile + group.tile_count});
  }
  return parts;
}

}  // namespace

QueryReport query(const Store& store, const Query& asked, std::size_t threads) {
  return norv_profile::query(store.columns(), asked, row_group_parts(store),
                             detail::threads_or_machine(threads));
}

BalanceReport balance(const Store& store, const Query& selection, BalanceLimits limits,
                      std::size_t threads) {
  return norv_profile::balance(store.columns(), selection, limits, row_group_parts(store),
                               detail::threads_or_machine(threads));
}

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const Store* const> stores, std::string_view target, std::string_view build_id,
    std::size_t threads) {
  std::vector<ProfileColumns> columns;
  std::vector<std::vector<TileRange>> parts;
  columns.reserve(stores.size());
  parts.reserve(stores.size());
  // `columns[i]` and `parts[i]` must describe the same store, so both are filled in one pass. The
  // pointers are dereferenced unchecked and must not be null.
  for (const Store* store : stores) {
    columns.push_back(store->columns());
    parts.push_back(row_group_parts(*store));
  }
  return norv_profile::calibrate_profiles(columns, parts, target, build_id,
                                          detail::threads_or_machine(threads));
}

}  // namespace norv_profile::store
