/*
 * Checks the calibration of whole reports against small hand-made cases and then against a simple
 * model on random input. Samples of a chosen duration are wrapped into one-tile reports,
 * calibrated, and unwrapped into a database, with a refusal failing the test at once. The
 * hand-made cases fix which samples count, how a duration is divided, what makes up a key, and how
 * measurements are ordered and summarised. The random cases then compare complete results,
 * refusals included.
 */
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/calibration.hpp>

#include "fixture.hpp"
#include "model.hpp"
#include "printing.hpp"

namespace norv_profile {
namespace {

using Dimensions = std::map<std::string, std::string>;

// A compute sample of `kernel` lasting `cycles`, with exactly the metadata given.
CycleSample compute(std::string kernel, std::uint32_t cycles,
                    std::vector<ProfileMetadata> metadata = {}) {
  // The end is computed in 32 bits and may wrap: 4294967295 cycles give an end of 999, and 999 -
  // 1000 in unsigned arithmetic is 4294967295 again.
  CycleSample s = tests::sample(0, ProfileStepKind::Compute, kernel, 1000, 1000 + cycles);
  // Replaces the fixture's metadata, since any entry left there could become a dimension of the
  // key.
  s.step.metadata = std::move(metadata);
  return s;
}

// The shared default clock lets several of these reports be calibrated together, as reports with
// different clocks are refused.
ProfileReport report_of(std::vector<CycleSample> samples, std::uint64_t clock_hz = 1500000000) {
  return {.clock_hz = clock_hz, .tiles = {{0, std::move(samples)}}};
}

// FAIL ends the test case, so the `std::get` after it is reached only when there is a database.
CalibrationDatabase calibrated(const std::vector<ProfileReport>& reports) {
  auto result = calibrate_profiles(reports, "target", "build");
  if (const auto* refusal = std::get_if<CalibrationError>(&result)) {
    FAIL("refused: " << refusal->message);
  }
  return std::get<CalibrationDatabase>(std::move(result));
}

TEST_CASE("calibration refuses no profiles first, then unequal clocks") {
  const std::vector<ProfileReport> none;
  CHECK(calibrate_profiles(none, "", "") ==
        std::variant<CalibrationDatabase, CalibrationError>(
            CalibrationError{"at least one profile is required"}));
  // Neither report has tiles: the clocks are compared even when there is nothing to measure.
  const std::vector<ProfileReport> unequal = {{.clock_hz = 1500000000, .tiles = {}},
                                              {.clock_hz = 1000000000, .tiles = {}}};
  CHECK(calibrate_profiles(unequal, "t", "b") ==
        std::variant<CalibrationDatabase, CalibrationError>(
            CalibrationError{"profile clock frequencies differ"}));
}

TEST_CASE("only compute samples with a kernel are measured") {
  // Each sample has a single reason to be left out: three have a kernel but another kind, the last
  // has the right kind but no kernel. The result is still a database with the reports' clock, not
  // a refusal.
  CycleSample exchange = compute("k", 10);
  exchange.step.kind = ProfileStepKind::Exchange;
  CycleSample idle = compute("k", 10);
  idle.step.kind = ProfileStepKind::Idle;
  CycleSample sync = compute("k", 10);
  sync.step.kind = ProfileStepKind::Synchronization;
  const CalibrationDatabase database =
      calibrated({report_of({exchange, idle, sync, compute("", 10)}, 77)});
  CHECK(database.schema_version == 1);
  CHECK(database.target == "target");
  CHECK(database.build_id == "build");
  CHECK(database.clock_hz == 77);
  CHECK(database.measurements.empty());
}

// A usable count is digits with at most one plus sign before them, not zero, and within 32 bits;
// with other text the duration stays whole. Rounding up gives 41 / 2 = 21 and 1 / 3 = 1. The rows
// near 4294967295 guard against overflow: adding the divisor less one in 32 bits would wrap to
// 4294967293 and give 0 instead of 1.
TEST_CASE("the invocation count divides the duration, rounding up") {
  const auto [invocations, cycles, expected] =
      GENERATE(table<std::vector<ProfileMetadata>, std::uint32_t, std::uint32_t>({
          {{{"invocations", "2"}}, 40, 20},
          {{{"invocations", "2"}}, 41, 21},
          {{{"invocations", "+2"}}, 40, 20},
          {{{"invocations", "0002"}}, 40, 20},
          {{{"invocations", "3"}}, 1, 1},
          {{{"invocations", "4294967295"}}, 4294967295U, 1},
          {{{"invocations", "4294967295"}}, 4294967294U, 1},
          {{{"invocations", "0"}}, 40, 40},
          {{{"invocations", "x"}}, 40, 40},
          {{{"invocations", ""}}, 40, 40},
          {{{"invocations", "+"}}, 40, 40},
          {{{"invocations", " 2"}}, 40, 40},
          {{{"invocations", "2 "}}, 40, 40},
          {{{"invocations", "-2"}}, 40, 40},
          {{{"invocations", "++2"}}, 40, 40},
          {{{"invocations", "4294967296"}}, 40, 40},
          {{{"invocations", "99999999999999999999999"}}, 40, 40},
          {{{"Invocations", "2"}}, 40, 40},
          {{{"invocations", "x"}, {"invocations", "4"}}, 40, 40},  // only the first entry counts
          {{{"invocations", "4"}, {"invocations", "x"}}, 40, 10},
      }));
  CAPTURE(invocations.front().value, cycles);
  const CalibrationDatabase database = calibrated({report_of({compute("k", cycles, invocations)})});
  REQUIRE(database.measurements.size() == 1);
  CHECK(database.measurements[0].minimum_cycles == expected);
}

// Names are matched by exact case, so "reason" is dropped while "Reason" stays. Repeats go the
// other way from the invocation count: there the first entry decides, here the last, so "block"
// ends as 2.
TEST_CASE("graph metadata is not a dimension, and the last of a repeated name wins") {
  const CalibrationDatabase database = calibrated({report_of({compute("k", 10,
                                                                      {{"reason", "r"},
                                                                       {"value", "v"},
                                                                       {"invocations", "1"},
                                                                       {"Reason", "R"},
                                                                       {"block", "1"},
                                                                       {"kernelSpec", "Gemm"},
                                                                       {"block", "2"}})})});
  REQUIRE(database.measurements.size() == 1);
  CHECK(database.measurements[0].key.dimensions ==
        Dimensions{{"Reason", "R"}, {"block", "2"}, {"kernelSpec", "Gemm"}});
}

// The cycles 1 to 7 serve as labels for the samples. "Zeta" comes first because capitals sort
// before small letters as bytes. Within "add", no dimensions come first, then names and values are
// compared in turn, and a key that is the beginning of a longer one precedes it: 3 with block 0
// stands before 7, which adds "c".
TEST_CASE("measurements are ordered by kernel, then by dimensions byte-wise") {
  const CalibrationDatabase database = calibrated({report_of({
      compute("gemm", 1),
      compute("add", 2, {{"block", "1"}}),
      compute("add", 3, {{"block", "0"}}),
      compute("add", 4),
      compute("Zeta", 5),
      compute("add", 6, {{"a", "9"}}),
      compute("add", 7, {{"block", "0"}, {"c", ""}}),
  })});
  std::vector<std::uint32_t> order;
  for (const CalibrationMeasurement& m : database.measurements) {
    order.push_back(m.minimum_cycles);
  }
  CHECK(order == std::vector<std::uint32_t>{5, 4, 6, 3, 7, 2, 1});
}

TEST_CASE("samples merge across tiles and reports") {
  ProfileReport first = report_of({compute("k", 20, {{"block", "0"}})});
  first.tiles.push_back(
      {9, {compute("k", 30, {{"block", "0"}}), compute("k", 40, {{"block", "1"}})}});
  // The "reason" entry is not part of the key, so this sample joins the two with block 0 in the
  // first report.
  const ProfileReport second = report_of({compute("k", 10, {{"block", "0"}, {"reason", "other"}})});
  const CalibrationDatabase database = calibrated({first, second});
  REQUIRE(database.measurements.size() == 2);
  const CalibrationMeasurement& merged = database.measurements[0];
  CHECK(merged.key == CalibrationKey{"k", {{"block", "0"}}});
  CHECK(merged.samples == 3);
  CHECK(merged.minimum_cycles == 10);
  CHECK(merged.median_cycles == 20);
  // Of 10, 20 and 30, rank 2 * 95 / 100 = 1.9 is rounded down to 1, which gives 20; rounding up
  // would give 30.
  CHECK(merged.p95_cycles == 20);
  CHECK(merged.maximum_cycles == 30);
  CHECK(database.measurements[1].samples == 1);
}

// The samples arrive in falling order, so the ranks need them sorted. The wrapped one adds a
// second 16, making 21 values. Counting from 0, the median is at 20 * 50 / 100 = 10, which is 11,
// and p95 is at 20 * 95 / 100 = 19, which is 19 because of the repeated 16.
TEST_CASE("statistics of one key are lower nearest ranks") {
  std::vector<CycleSample> samples;
  for (std::uint32_t cycles = 20; cycles >= 1; --cycles) {
    samples.push_back(compute("k", cycles));
  }
  CycleSample wrapped = compute("k", 0);
  wrapped.start_cycle = 4294967290U;
  wrapped.end_cycle = 10;  // 16 cycles across the counter's wrap
  samples.push_back(wrapped);
  const CalibrationDatabase database = calibrated({report_of(samples)});
  REQUIRE(database.measurements.size() == 1);
  const CalibrationMeasurement& m = database.measurements[0];
  CHECK(m.samples == 21);
  CHECK(m.minimum_cycles == 1);
  CHECK(m.median_cycles == 11);
  CHECK(m.p95_cycles == 19);
  CHECK(m.maximum_cycles == 20);
}

TEST_CASE("calibration agrees with the simple model on random reports") {
  std::mt19937_64 random(99);
  const auto below = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  // The names mix dropped entries, a variant in case, an empty name and the invocation count; the
  // values include counts that are usable, zero, malformed and too large.
  const std::vector<std::string> names = {"block", "reason", "value", "invocations", "Value", ""};
  const std::vector<std::string> values = {"0", "1", "2", "+3", "", "x", "4294967296"};
  for (int run = 0; run < 500; ++run) {
    std::vector<ProfileReport> reports(1 + below(3));
    // Clocks are 0 or 1. Reports usually share the run's clock, but one in eight draws its own, so
    // that some runs can end in a refusal.
    const std::uint64_t clock = below(8) == 0 ? below(2) : 1;
    for (ProfileReport& report : reports) {
      report.clock_hz = below(8) == 0 ? below(2) : clock;
      for (std::size_t t = below(3); t > 0; --t) {
        TileProfile tile{static_cast<std::uint32_t>(t), {}};
        for (std::size_t i = below(12); i > 0; --i) {
          std::vector<ProfileMetadata> metadata(below(4));
          for (auto& entry : metadata) {
            entry = {names[below(names.size())], values[below(values.size())]};
          }
          CycleSample s = compute(below(5) == 0 ? "" : std::array{"k0", "k1", "k2"}[below(3)],
                                  static_cast<std::uint32_t>(below(100)), std::move(metadata));
          s.step.kind = static_cast<ProfileStepKind>(below(4) == 0 ? below(4) : 1);
          // The start may lie anywhere in 32 bits, so some ends wrap, yet durations stay between 0
          // and 999. Both replace the cycles set by `compute`.
          s.start_cycle = static_cast<std::uint32_t>(random());
          s.end_cycle = s.start_cycle + static_cast<std::uint32_t>(below(1000));
          tile.samples.push_back(std::move(s));
        }
        report.tiles.push_back(std::move(tile));
      }
    }
    CAPTURE(run);
    const auto expected = model::calibrate_profiles(reports, "t", "b");
    const auto actual = calibrate_profiles(reports, "t", "b");
    // Both must hold the same alternative before the database is taken out of `actual` below.
    REQUIRE(actual.index() == expected.index());
    if (const auto* database = std::get_if<CalibrationDatabase>(&expected)) {
      const auto& measured = std::get<CalibrationDatabase>(actual).measurements;
      REQUIRE(measured.size() == database->measurements.size());
      for (std::size_t m = 0; m < measured.size(); ++m) {
        // Comparing one by one makes a failure show the single measurement that differs; the full
        // comparison after it covers the remaining fields and the refusals.
        REQUIRE(measured[m] == database->measurements[m]);
      }
    }
    REQUIRE(actual == expected);
  }
}

}  // namespace
}  // namespace norv_profile

namespace norv_profile {
namespace {

// The 120 entries are 30 names repeated over four rounds, and each round's value is its number, so
// "3" must win. Within a round the names run from n30 down to n1, not in sorted order.
TEST_CASE("a step with many metadata entries keeps the last value of each name") {
  std::vector<ProfileMetadata> metadata;
  for (int round = 0; round < 4; ++round) {
    for (int name = 30; name > 0; --name) {
      metadata.push_back({std::string("n").append(std::to_string(name)), std::to_string(round)});
    }
  }
  const std::vector<ProfileReport> reports = {report_of({compute("k", 10, metadata)})};
  const auto database = calibrated(reports);
  REQUIRE(database.measurements.size() == 1);
  CHECK(database.measurements[0].key.dimensions.size() == 30);
  CHECK(database.measurements[0].key.dimensions.at("n7") == "3");
  CHECK(calibrate_profiles(reports, "target", "build") ==
        model::calibrate_profiles(reports, "target", "build"));
}

}  // namespace
}  // namespace norv_profile
