/*
 * Checks that calibration divides a sample's cycles by its invocation count, joins samples with
 * equal keys into one measurement and leaves certain metadata out of the key. Two compute samples
 * on one tile go through calibrate_profiles, and the resulting measurement is inspected.
 */
#include <span>
#include <variant>

#include <catch2/catch.hpp>

#include <norv_profile/calibration.hpp>

#include "fixture.hpp"
#include "lookup.hpp"
#include "scenarios.hpp"

namespace norv_profile::tests {

void calibration_normalizes_merged_invocations_and_excludes_graph_metadata() {
  CycleSample first = sample(0, ProfileStepKind::Compute, "gemm-f16", 10, 50);
  first.step.metadata.push_back({"kernelSpec", "Gemm"});
  first.step.metadata.push_back({"invocations", "2"});
  first.step.metadata.push_back({"reason", "OperatorKernel"});
  CycleSample second = first;
  second.start_cycle = 100;
  second.end_cycle = 160;
  const ProfileReport report{
      .clock_hz = 1500000000,
      .tiles = {{.physical_tile = 0, .samples = {first, second}}},
  };

  const auto result = calibrate_profiles(std::span(&report, 1), "norv21", "test-build");
  // FAIL ends the check by throwing, so the std::get below runs only on a database.
  if (const auto* refusal = std::get_if<CalibrationError>(&result)) {
    FAIL("calibration refused the profile: " << refusal->message);
  }
  const auto& database = std::get<CalibrationDatabase>(result);
  REQUIRE(database.measurements.size() == 1);
  const CalibrationMeasurement& measurement = at(database.measurements, 0, "measurements");
  REQUIRE(measurement.samples == 2);
  // The samples last 40 and 60 cycles over 2 invocations each, hence 20 and 30.
  REQUIRE(measurement.minimum_cycles == 20);
  REQUIRE(measurement.maximum_cycles == 30);
  for (const char* excluded : {"reason", "invocations"}) {
    if (measurement.key.dimensions.contains(excluded)) {
      FAIL("the key's dimensions hold an entry \"" << excluded << "\", which must be absent");
    }
  }
}

}  // namespace norv_profile::tests
