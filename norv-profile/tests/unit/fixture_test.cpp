/*
 * Checks the sample helper that other tests build on: what it derives from the phase, and that
 * copies of its samples are independent.
 */
#include <catch2/catch.hpp>

#include "fixture.hpp"

namespace norv_profile::tests {
namespace {

// The phase also gives the local index, the operation text and the "block" value, while the epoch
// stays 0. The last row starts at 4294967290 and ends at 6; such readings must be kept as given,
// not reordered.
TEST_CASE("the fixture describes a step by its phase") {
  const auto [phase, kind, kernel, start, end, operation, block] =
      GENERATE(table<std::uint32_t, ProfileStepKind, std::string, std::uint32_t, std::uint32_t,
                     std::string, std::string>({
          {0, ProfileStepKind::Compute, "add", 100, 120, "operation 0", "0"},
          {1, ProfileStepKind::Synchronization, "", 150, 150, "operation 1", "1"},
          {4294967295U, ProfileStepKind::Idle, "k", 4294967290U, 6, "operation 4294967295",
           "4294967295"},
      }));
  const CycleSample s = sample(phase, kind, kernel, start, end);
  CHECK(s.step.local_index == phase);
  CHECK(s.step.phase == phase);
  CHECK(s.step.epoch == 0);
  CHECK(s.step.operation == operation);
  CHECK(s.step.kind == kind);
  CHECK(s.step.kernel == kernel);
  REQUIRE(s.step.metadata.size() == 1);
  CHECK(s.step.metadata[0].name == "block");
  CHECK(s.step.metadata[0].value == block);
  CHECK(s.step.exchange_activities.empty());
  CHECK(s.step.exchange_event_cycles == 0);
  CHECK(s.start_cycle == start);
  CHECK(s.end_cycle == end);
}

TEST_CASE("a copied step owns its texts and keeps the metadata order") {
  CycleSample source = sample(2, ProfileStepKind::Compute, "gemm", 1, 2);
  source.step.metadata.push_back({"b", "1"});
  source.step.metadata.push_back({"a", "2"});
  CycleSample copy = source;
  copy.step.kernel[0] = 'G';
  copy.step.metadata[1].value = "changed";
  // Edits to the copy must not reach the source. "block" comes first, so index 1 is "b", and "a"
  // at index 2 shows that entries are not sorted.
  CHECK(source.step.kernel == "gemm");
  CHECK(source.step.metadata[1].value == "1");
  CHECK(copy.step.metadata[2].name == "a");
}

}  // namespace
}  // namespace norv_profile::tests
