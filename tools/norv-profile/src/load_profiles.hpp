// Loading the several profiles of one command (`diff`, `calibrate`) on the machine's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "load.hpp"

namespace norv_profile::cli {

// The profiles of `files` in their order, each loaded as `load` does; gives up as it does on the
// first failing file (small files, loaded first, before large ones).
[[nodiscard]] std::vector<Profile> load_profiles(
    const std::vector<std::string>& files, std::size_t threads,
    std::uint64_t whole_store_bytes = store::kWholeStoreBytes);

}  // namespace norv_profile::cli
