#include <norv_profile/store/analysis.hpp>

#include <thread>
#include <vector>

namespace norv_profile::store {

QueryReport query(const Store& store, const Query& query, std::size_t threads) {
  // The row groups are the parts: each is a range of tiles stored together.
  std::vector<TileRange> parts;
  parts.reserve(store.row_groups().size());
  for (const RowGroup& group : store.row_groups()) {
    parts.push_back({group.first_tile, group.first_tile + group.tile_count});
  }
  return norv_profile::query(store.columns(), query, parts,
                             threads == 0 ? std::thread::hardware_concurrency() : threads);
}

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const Store* const> stores, std::string_view target, std::string_view build_id,
    std::size_t /*threads*/) {
  std::vector<ProfileColumns> columns;
  columns.reserve(stores.size());
  for (const Store* store : stores) {
    columns.push_back(store->columns());
  }
  return norv_profile::calibrate_profiles(columns, target, build_id);
}

}  // namespace norv_profile::store
