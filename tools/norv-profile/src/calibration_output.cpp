/*
 * Builds the JSON tree of a calibration database with its keys in the order written here, which
 * ordered_json keeps, and its measurements in the order the database holds them.
 */
#include "calibration_output.hpp"

namespace norv_profile::cli {

nlohmann::ordered_json calibration_json(const CalibrationDatabase& database) {
  using Json = nlohmann::ordered_json;
  // An explicit array, so that a database with no measurements gives [] and not null.
  Json measurements = Json::array();
  for (const auto& measurement : database.measurements) {
    measurements.push_back({
        {"key",
         {{"kernel", measurement.key.kernel}, {"dimensions", Json(measurement.key.dimensions)}}},
        {"samples", measurement.samples},
        {"minimum_cycles", measurement.minimum_cycles},
        {"median_cycles", measurement.median_cycles},
        {"p95_cycles", measurement.p95_cycles},
        {"maximum_cycles", measurement.maximum_cycles},
    });
  }
  return {{"schema_version", database.schema_version},
          {"target", database.target},
          {"build_id", database.build_id},
          {"clock_hz", database.clock_hz},
          {"measurements", std::move(measurements)}};
}

}  // namespace norv_profile::cli
