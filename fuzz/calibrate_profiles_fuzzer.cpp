// Decodes several reports, with equal or unequal clocks and any "invocations" texts, runs
// calibrate_profiles and checks the refusals, what holds for every measurement and, on small
// inputs, the reference model's answer; the columns of the reports answer alike, also in
// partial states of single tiles merged through their bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>

#include "check.hpp"
#include "input_format.hpp"
#include "model.hpp"
#include "printing.hpp"

namespace norv_profile::fuzz {
namespace {

// Largest number of samples, summed over all reports, for which the reference model is also run;
// larger inputs still get the other checks.
constexpr std::size_t kModelSamples = 256;

using Answer = std::variant<CalibrationDatabase, CalibrationError>;

// Checks the answer against facts recounted from the input, without the model, so it works for
// inputs of any size. The refusals come first, in the order the library must give them: no
// reports, then unequal clocks.
void check_answer(const CalibrationInput& input, const Answer& answer) {
  // This case has to return before front() below, which is undefined on an empty vector.
  if (input.reports.empty()) {
    const auto* error = std::get_if<CalibrationError>(&answer);
    expect(error != nullptr && error->message == "at least one profile is required",
           "no report is refused first");
    return;
  }
  const std::uint64_t clock_hz = input.reports.front().clock_hz;
  bool clocks_agree = true;
  std::uint64_t qualifying = 0;
  for (const ProfileReport& report : input.reports) {
    clocks_agree = clocks_agree && report.clock_hz == clock_hz;
    for (const TileProfile& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        // The condition adds 0 or 1, so this counts the compute samples that name a kernel.
        qualifying += sample.step.kind == ProfileStepKind::Compute && !sample.step.kernel.empty();
      }
    }
  }
  if (!clocks_agree) {
    const auto* error = std::get_if<CalibrationError>(&answer);
    expect(error != nullptr && error->message == "profile clock frequencies differ",
           "unequal clocks are refused");
    return;
  }
  const auto* database = std::get_if<CalibrationDatabase>(&answer);
  expect(database != nullptr, "reports with one clock are accepted");
  expect(database->schema_version == 1, "schema version 1");
  expect(database->target == input.target && database->build_id == input.build_id,
         "the labels are copied");
  expect(database->clock_hz == clock_hz, "the common clock is kept");
  std::uint64_t merged = 0;
  for (std::size_t m = 0; m < database->measurements.size(); ++m) {
    const CalibrationMeasurement& measurement = database->measurements[m];
    expect(measurement.samples >= 1, "a measurement holds a sample");
    expect(measurement.minimum_cycles <= measurement.median_cycles &&
               measurement.median_cycles <= measurement.p95_cycles &&
               measurement.p95_cycles <= measurement.maximum_cycles,
           "minimum <= median <= p95 <= maximum");
    expect(!measurement.key.kernel.empty(), "a measured kernel has a name");
    // The metadata names in input_format.hpp include all three, so decoded samples can carry them
    // and put this check to work.
    for (const char* excluded : {"reason", "value", "invocations"}) {
      expect(!measurement.key.dimensions.contains(excluded), "no excluded name is a dimension");
    }
    // Strictly less, not just ordered, also rules out two measurements with the same key. The test
    // for m == 0 keeps m - 1 from wrapping.
    expect(m == 0 || database->measurements[m - 1].key < measurement.key,
           "keys are strictly ascending");
    merged += measurement.samples;
  }
  // A sample dropped or counted twice changes the sum: with three qualifying samples, measurements
  // of 2 and 1 pass, while 2 and 2 fail.
  expect(merged == qualifying, "every compute sample with a kernel is measured once");
}

// Goes from coarse to fine, so that the failure message names the smallest part that differs. The
// order also guards the accesses: equal alternatives make std::get valid, and equal sizes keep the
// index below in bounds.
void compare_with_model(const Answer& actual, const Answer& expected) {
  expect(actual.index() == expected.index(), "model: refusal or database");
  if (const auto* error = std::get_if<CalibrationError>(&expected)) {
    expect(std::get<CalibrationError>(actual) == *error, "model: refusal message");
    return;
  }
  const auto& have = std::get<CalibrationDatabase>(actual);
  const auto& want = std::get<CalibrationDatabase>(expected);
  expect(have.measurements.size() == want.measurements.size(), "model: number of measurements");
  for (std::size_t m = 0; m < want.measurements.size(); ++m) {
    expect_same(have.measurements[m], want.measurements[m], "model: measurement");
  }
  // Catches differences outside the measurements, such as the clock or the labels.
  expect(have == want, "model: the whole database");
}

}  // namespace
}  // namespace norv_profile::fuzz

// The answer computed from the reports is the yardstick: the columns, the merged partial states
// and, on small inputs, the model must each reproduce it, refusals included.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv_profile;
  fuzz::ByteSource in(std::span(data, size));
  const fuzz::CalibrationInput input = fuzz::calibration_input(in);

  const auto answer = calibrate_profiles(input.reports, input.target, input.build_id);
  fuzz::check_answer(input, answer);
  std::vector<ColumnarProfile> owned;
  std::vector<ProfileColumns> columns;
  for (const ProfileReport& report : input.reports) {
    // owned keeps each ColumnarProfile alive while columns holds the view taken from it.
    columns.push_back(owned.emplace_back(to_columns(report)).view());
  }
  fuzz::expect(calibrate_profiles(std::span<const ProfileColumns>(columns), input.target,
                                  input.build_id) == answer,
               "columns: the same database or error");
  // In parts: each profile's columns tile by tile and an empty part (the clock of a profile
  // without tiles), merged backwards, each through its bytes.
  CalibrationPartial merged;
  // Sending each part through encode and decode puts the byte form under test too: a field lost
  // there would show up as a different final answer.
  const auto merge_part = [&](const ProfileColumns& profile, TileRange tiles) {
    merge(merged, decode_calibration_partial(encode(calibration_partial(profile, tiles))));
  };
  // The decrement after the comparison lets an unsigned index run down to 0 without wrapping: a
  // size of 3 visits 2, 1, 0, and a size of 0 visits nothing.
  for (std::size_t profile = columns.size(); profile-- > 0;) {
    for (std::size_t tile = columns[profile].tiles.size(); tile-- > 0;) {
      merge_part(columns[profile], {tile, tile + 1});
    }
    merge_part(columns[profile], {0, 0});
  }
  // With no reports merged is still in its initial state, and finish must then give the same
  // refusal as the direct call.
  fuzz::expect(finish(merged, input.target, input.build_id) == answer,
               "partial states: the same database or error");
  std::size_t samples = 0;
  for (const ProfileReport& report : input.reports) {
    for (const TileProfile& tile : report.tiles) {
      samples += tile.samples.size();
    }
  }
  // The total over all reports decides: four reports of 64 samples make 256 and are still
  // compared, one sample more is not.
  if (samples <= fuzz::kModelSamples) {
    fuzz::compare_with_model(
        answer, model::calibrate_profiles(input.reports, input.target, input.build_id));
  }
  return 0;
}
