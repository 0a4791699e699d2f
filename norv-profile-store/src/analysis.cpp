#include <norv_profile/store/analysis.hpp>

#include <vector>

namespace norv_profile::store {

QueryReport query(const Store& store, const Query& query, std::size_t /*threads*/) {
  return norv_profile::query(to_records(store.columns()), query);
}

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const Store* const> stores, std::string_view target, std::string_view build_id,
    std::size_t /*threads*/) {
  std::vector<ProfileReport> reports;
  reports.reserve(stores.size());
  for (const Store* store : stores) {
    reports.push_back(to_records(store->columns()));
  }
  return norv_profile::calibrate_profiles(reports, target, build_id);
}

}  // namespace norv_profile::store
