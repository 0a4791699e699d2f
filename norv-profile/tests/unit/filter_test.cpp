/*
 * Checks which samples a query selects and what name and dimensions their group gets. Both are
 * tested twice on one probe sample: directly, through matches_query and group_key, and through
 * query on a report that places the probe at offset 100, so the two paths must agree. Each table
 * row changes a default query, and for groups sometimes the sample, before both calls. Separate
 * tests cover zero-length samples and ends near the 64-bit limit.
 */
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/filter.hpp>
#include <norv_profile/query.hpp>

#include "fixture.hpp"

namespace norv_profile {
namespace {

using tests::sample;
using Dimensions = std::map<std::string, std::string>;

TEST_CASE("kinds are named by fixed texts") {
  const auto [kind, name] = GENERATE(table<ProfileStepKind, std::string>({
      {ProfileStepKind::Exchange, "exchange"},
      {ProfileStepKind::Compute, "compute"},
      {ProfileStepKind::Synchronization, "synchronization"},
      {ProfileStepKind::Idle, "idle"},
  }));
  const CycleSample s = sample(0, kind, "", 0, 1);
  CHECK(kind_of(s) == kind);
  CHECK(kind_name(s) == name);
}

// A compute sample of kernel "add" in phase 3 on tile 7, placed at offsets 100 to 110, with the
// metadata "block" = "3", "mode" = "fast" and "empty" = "".
CycleSample probe() {
  // Phase 3 also gives the operation text and the "block" value. Epoch 2 differs from the phase,
  // so swapping the two would show in the group name "phase 3/2".
  CycleSample s = sample(3, ProfileStepKind::Compute, "add", 0, 10);
  s.step.epoch = 2;
  s.step.metadata.push_back({"mode", "fast"});
  s.step.metadata.push_back({"empty", ""});
  return s;
}

// `s` alone on tile 7, placed at offset 100 of the timeline by a zero-length sample before it,
// which no query selects; the clock is shared, so no entry span is cropped.
ProfileReport placed_at_100(CycleSample s) {
  // The sample before it starts the timeline at 1000, so 1100 becomes offset 100. Both readings
  // are overwritten and the length is fixed at 10, to match the offset and length the tests pass
  // to matches_query directly.
  s.start_cycle = 1100;
  s.end_cycle = s.start_cycle + 10;
  return {.clock_hz = 1000000000,
          .tiles = {{7, {sample(0, ProfileStepKind::Idle, "", 1000, 1000), std::move(s)}}}};
}

// Works on a copy, so the caller's query keeps its own clock setting.
Query with_shared_clock(Query q) {
  q.shared_clock = true;
  return q;
}

TEST_CASE("each filter selects exactly what it names, alone and in a query") {
  struct Case {
    const char* what;
    std::function<void(Query&)> set;
    bool selected;
  };
  // The probe covers offsets 100 up to but not including 110, so point 109 is inside and 110 is
  // not. Text filters are case-sensitive; kernel needs the whole name, while operation accepts any
  // part of the text.
  const std::vector<Case> cases = {
      {"the default query", [](Query&) {}, true},
      {"same kind", [](Query& q) { q.kind = ProfileStepKind::Compute; }, true},
      {"other kind", [](Query& q) { q.kind = ProfileStepKind::Idle; }, false},
      {"same kernel", [](Query& q) { q.kernel = "add"; }, true},
      {"kernel differs in case", [](Query& q) { q.kernel = "Add"; }, false},
      {"kernel is a prefix only", [](Query& q) { q.kernel = "ad"; }, false},
      {"operation substring", [](Query& q) { q.operation_contains = "tion 3"; }, true},
      {"empty operation text", [](Query& q) { q.operation_contains = ""; }, true},
      {"operation differs in case", [](Query& q) { q.operation_contains = "Operation"; }, false},
      {"tile in the set",
       [](Query& q) {
         q.tiles = {1, 7};
       },
       true},
      {"tile not in the set",
       [](Query& q) {
         q.tiles = {1, 8};
       },
       false},
      {"phase in the set, any epoch", [](Query& q) { q.phases = {3}; }, true},
      {"phase not in the set", [](Query& q) { q.phases = {2}; }, false},
      {"point at the start", [](Query& q) { q.at_offset = 100; }, true},
      {"point at the last cycle", [](Query& q) { q.at_offset = 109; }, true},
      {"point at the end", [](Query& q) { q.at_offset = 110; }, false},
      {"point before the start", [](Query& q) { q.at_offset = 99; }, false},
      {"metadata name, any value",
       [](Query& q) {
         // The braces leave the value open, so the name alone decides.
         q.metadata = {{"mode", {}}};
       },
       true},
      {"metadata name and value",
       [](Query& q) {
         q.metadata = {{"mode", "fast"}};
       },
       true},
      {"metadata value differs",
       [](Query& q) {
         q.metadata = {{"mode", "slow"}};
       },
       false},
      {"metadata name absent",
       [](Query& q) {
         q.metadata = {{"size", {}}};
       },
       false},
      {"empty value asked and present",
       [](Query& q) {
         q.metadata = {{"empty", ""}};
       },
       true},
      {"empty value asked, other value",
       [](Query& q) {
         q.metadata = {{"mode", ""}};
       },
       false},
      {"name and value on different entries",
       [](Query& q) {
         // "3" is the value of "block", not of "mode": name and value must match on the same
         // entry.
         q.metadata = {{"mode", "3"}};
       },
       false},
      {"two filters, both met",
       [](Query& q) {
         q.metadata = {{"block", "3"}, {"mode", {}}};
       },
       true},
      {"two filters, one met",
       [](Query& q) {
         // All metadata filters must hold: "block" matches, but "mode" is "fast", so the sample is
         // refused.
         q.metadata = {{"block", "3"}, {"mode", "x"}};
       },
       false},
      {"every filter met at once",
       [](Query& q) {
         q.kind = ProfileStepKind::Compute;
         q.kernel = "add";
         q.tiles = {7};
         q.phases = {3};
         q.at_offset = 105;
       },
       true},
  };
  const CycleSample s = probe();
  for (const Case& c : cases) {
    INFO(c.what);
    Query q;
    c.set(q);
    // Tile 7, offset 100 and length 10 are passed by hand here; in the next check, query has to
    // work them out from the report.
    CHECK(matches_query(q, 7, s, 100, 10) == c.selected);
    CHECK(query(placed_at_100(s), with_shared_clock(q)).matched_sample_count ==
          (c.selected ? 1U : 0U));
  }
}

TEST_CASE(
    "a zero-length sample never contains a point, and a step without metadata fails every "
    "metadata filter") {
  Query at_point;
  at_point.at_offset = 100;
  // With length 0 the span from 100 to 100 holds no offset, not even its own start.
  CHECK_FALSE(matches_query(at_point, 0, probe(), 100, 0));

  CycleSample bare = probe();
  bare.step.metadata.clear();
  Query any_block;
  any_block.metadata = {{"block", {}}};
  CHECK_FALSE(matches_query(any_block, 0, bare, 0, 1));
  // The same bare step passes a query without filters, so the refusal above comes from the
  // metadata filter.
  CHECK(matches_query(Query{}, 0, bare, 0, 1));
}

// If it wrapped, the end of a sample at UINT64_MAX - 5 with length 10 would be 4, below its start,
// and the offsets inside it would be refused. The rows take the offset before the start, the
// start, the last one inside and the saturated end.
TEST_CASE("the point-in-time end saturates instead of wrapping") {
  // The sample's end, UINT64_MAX + 5, saturates to UINT64_MAX, which the half-open span excludes.
  const auto [at, selected] = GENERATE(table<std::uint64_t, bool>({
      {UINT64_MAX - 6, false},
      {UINT64_MAX - 5, true},
      {UINT64_MAX - 1, true},
      {UINT64_MAX, false},
  }));
  Query q;
  q.at_offset = at;
  CAPTURE(at);
  CHECK(matches_query(q, 0, probe(), UINT64_MAX - 5, 10) == selected);
}

TEST_CASE("group names and dimensions follow the grouping, alone and in a query") {
  struct Case {
    GroupBy group_by;
    std::function<void(CycleSample&, Query&)> set;
    std::string name;
    Dimensions dimensions;
  };
  const std::vector<Case> cases = {
      {GroupBy::Kind, [](CycleSample&, Query&) {}, "compute", {}},
      {GroupBy::Kernel, [](CycleSample&, Query&) {}, "add", {}},
      {GroupBy::Kernel, [](CycleSample& s, Query&) { s.step.kernel.clear(); }, "(no kernel)", {}},
      {GroupBy::Operation, [](CycleSample&, Query&) {}, "operation 3", {}},
      {GroupBy::Operation, [](CycleSample& s, Query&) { s.step.operation.clear(); }, "", {}},
      {GroupBy::Phase, [](CycleSample&, Query&) {}, "phase 3/2", {{"epoch", "2"}, {"phase", "3"}}},
      {GroupBy::Phase,
       [](CycleSample& s, Query&) {
         // The largest 32-bit phase must print in full, as an unsigned number.
         s.step.phase = 4294967295U;
         s.step.epoch = 0;
       },
       "phase 4294967295/0",
       {{"epoch", "0"}, {"phase", "4294967295"}}},
      {GroupBy::Tile, [](CycleSample&, Query&) {}, "tile 7", {{"physicalTile", "7"}}},
      {GroupBy::Metadata,
       [](CycleSample&, Query& q) { q.metadata_key = "mode"; },
       "fast",
       {{"metadataKey", "mode"}, {"metadataValue", "fast"}}},
      {GroupBy::Metadata,
       [](CycleSample& s, Query& q) {
         q.metadata_key = "mode";
         // This second "mode" entry comes after "fast", and the first one names the group.
         s.step.metadata.push_back({"mode", "slow"});
       },
       "fast",
       {{"metadataKey", "mode"}, {"metadataValue", "fast"}}},
      {GroupBy::Metadata,
       [](CycleSample&, Query& q) { q.metadata_key = "size"; },
       "(missing)",
       {{"metadataKey", "size"}, {"metadataValue", "(missing)"}}},
      {GroupBy::Metadata,
       [](CycleSample&, Query&) {},
       "(missing)",
       {{"metadataKey", ""}, {"metadataValue", "(missing)"}}},
      {GroupBy::Metadata,
       [](CycleSample& s, Query&) {
         s.step.metadata.push_back({"", "unnamed"});
       },
       "unnamed",
       {{"metadataKey", ""}, {"metadataValue", "unnamed"}}},
  };
  for (const Case& c : cases) {
    CycleSample s = probe();
    Query q;
    q.group_by = c.group_by;
    // Runs on a fresh probe and query for each row, since a row may edit both and must not affect
    // the next.
    c.set(s, q);
    INFO("grouping " << static_cast<int>(c.group_by) << ", expecting " << c.name);
    const GroupKey key = group_key(q, 7, s);
    CHECK(key.name == c.name);
    CHECK(key.dimensions == c.dimensions);
    const QueryReport answer = query(placed_at_100(s), with_shared_clock(q));
    // Exactly one group also shows that the idle sample used for placing makes none of its own.
    // REQUIRE ends the test otherwise, before groups[0] is read.
    REQUIRE(answer.groups.size() == 1);
    CHECK(answer.groups[0].name == c.name);
    CHECK(answer.groups[0].dimensions == c.dimensions);
  }
}

}  // namespace
}  // namespace norv_profile
