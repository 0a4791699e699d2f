/*
 * Sends a query or a calibration to the store code or to the record code, depending on what the
 * loaded profiles hold.
 */
#include "profile_analysis.hpp"

#include <algorithm>
#include <utility>

#include <norv_profile/store/analysis.hpp>

namespace norv_profile::cli {

QueryReport query_profile(const Profile& profile, const Query& query, std::size_t threads) {
  if (const store::Store* store = profile.store()) {
    return store::query(*store, query, threads);
  }
  // A profile without a store is taken to hold records; the thread count plays no part on this
  // path.
  return norv_profile::query(*profile.records(), query);
}

std::variant<CalibrationDatabase, CalibrationError> calibrate(std::vector<Profile>& profiles,
                                                              std::string_view target,
                                                              std::string_view build_id,
                                                              std::size_t threads) {
  // Stores only: on their columns. Otherwise all as records, so that one pass sees every sample.
  if (!profiles.empty() &&
      std::all_of(profiles.begin(), profiles.end(),
                  [](const Profile& profile) { return profile.store() != nullptr; })) {
    std::vector<const store::Store*> stores;
    stores.reserve(profiles.size());
    for (const Profile& profile : profiles) {
      stores.push_back(profile.store());
    }
    return store::calibrate_profiles(stores, target, build_id, threads);
  }
  // One record profile among stores brings all of them here, and so does an empty list, for which
  // reports stays empty.
  std::vector<ProfileReport> reports;
  reports.reserve(profiles.size());
  for (Profile& profile : profiles) {
    // Moves the records out, so the caller must not analyse these profiles again afterwards.
    reports.push_back(std::move(profile).take_records());
  }
  return calibrate_profiles(reports, target, build_id);
}

}  // namespace norv_profile::cli
