// The library's analyses asked of loaded profiles, whichever their format: a store's columns are
// analysed in place on `threads` threads (0: the machine's), records as they are.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>
#include <vector>

#include <norv_profile/calibration.hpp>
#include <norv_profile/query.hpp>

#include "load.hpp"

namespace norv_profile::cli {

[[nodiscard]] QueryReport query_profile(const Profile& profile, const Query& query,
                                        std::size_t threads);

// Consumes the profiles: records, where some are needed, are taken rather than copied.
[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> calibrate(
    std::vector<Profile>& profiles, std::string_view target, std::string_view build_id,
    std::size_t threads);

}  // namespace norv_profile::cli
