// Loading the several profiles of one command (`diff`, `calibrate`) on the machine's threads.
#pragma once

#include <string>
#include <vector>

#include <norv_package/profile.hpp>

namespace norv_profile::cli {

// The profiles of `files` in their order, each loaded as load_profile does; gives up as it does
// on the first failing file (small files, loaded first, before large ones).
[[nodiscard]] std::vector<norv_package::ProfileReport> load_profiles(
    const std::vector<std::string>& files);

}  // namespace norv_profile::cli
