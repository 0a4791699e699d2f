// The calibration database as JSON text, as every front end hands it out: its fields by their
// names, in the order of the structure, indented by two spaces.
#pragma once

#include <string>

#include <norv_profile/calibration.hpp>

namespace norv_profile::frontend {

// Without a final newline.
[[nodiscard]] std::string calibration_json_text(const CalibrationDatabase& database);

}  // namespace norv_profile::frontend
