// Entry of the scenario suite: registers the eight checks with the test runner, in ascending byte
// order of their names, and maps the runner's outcome to the exit status 0 or 101.
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include <exception>
#include <iostream>

#include "scenarios.hpp"

namespace tests = norv_profile::tests;

TEST_CASE("tests::calibration_normalizes_merged_invocations_and_excludes_graph_metadata") {
  tests::calibration_normalizes_merged_invocations_and_excludes_graph_metadata();
}
TEST_CASE("tests::common_origin_does_not_turn_first_exchange_skew_into_later_skew") {
  tests::common_origin_does_not_turn_first_exchange_skew_into_later_skew();
}
TEST_CASE("tests::filters_by_normalized_time_and_metadata_across_counter_wrap") {
  tests::filters_by_normalized_time_and_metadata_across_counter_wrap();
}
TEST_CASE("tests::groups_by_semantic_metadata_value") {
  tests::groups_by_semantic_metadata_value();
}
TEST_CASE("tests::groups_parallel_samples_by_kernel") {
  tests::groups_parallel_samples_by_kernel();
}
TEST_CASE("tests::phase_cycles_include_sequential_repeated_operations") {
  tests::phase_cycles_include_sequential_repeated_operations();
}
TEST_CASE("tests::randomized_exchange_role_accounting_tracks_simultaneous_intervals") {
  tests::randomized_exchange_role_accounting_tracks_simultaneous_intervals();
}
TEST_CASE("tests::randomized_queries_crop_one_common_initial_entry_span") {
  tests::randomized_queries_crop_one_common_initial_entry_span();
}

int main(int argc, char* argv[]) {
  constexpr int kFailed = 101;
  Catch::Session session;
  session.configData().runOrder = Catch::RunTests::InLexicographicalOrder;
  if (session.applyCommandLine(argc, argv) != 0) {
    return kFailed;
  }
  Catch::ConfigData& config = session.configData();
  if (config.showHelp || config.libIdentify) {
    return 0;
  }
  // A mistyped name or tag selects nothing; "No tests ran" must not read as a pass in a CI log.
  // With this warning the runner fails a selection of which any part matches no check.
  config.warnings =
      static_cast<Catch::WarnAbout::What>(config.warnings | Catch::WarnAbout::NoTests);
  const bool only_lists =
      config.listTests || config.listTestNamesOnly || config.listTags || config.listReporters;
  // The runner opens its output here. It would catch a failure itself and return a status that a
  // listing cannot tell from a count of listed entries.
  try {
    (void)session.config();
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return kFailed;
  }
  const int outcome = session.run();
  // The runner returns the number of listed entries for a listing, which is no failure.
  if (only_lists) {
    return 0;
  }
  return outcome == 0 ? 0 : kFailed;
}
