// The calibration database as JSON, its fields by their names.
#pragma once

#include <nlohmann/json.hpp>

#include <norv_profile/calibration.hpp>

namespace norv_profile::cli {

[[nodiscard]] nlohmann::ordered_json calibration_json(const CalibrationDatabase& database);

}  // namespace norv_profile::cli
