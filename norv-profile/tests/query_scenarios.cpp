/*
 * Checks queries on small in-memory profiles whose answers can be worked out by hand, plus one
 * randomized check whose expectations follow from the numbers drawn. Each function builds a
 * report, sets the few query fields it is about, runs the query and compares groups, samples or
 * the profile span. The cases cover overlapping and repeated work, the cropping of uneven tile
 * entries, the shared clock, a wrapping cycle counter and grouping by metadata. The functions
 * share no state, so they can run in any order.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/query.hpp>

#include "fixture.hpp"
#include "lookup.hpp"
#include "scenarios.hpp"

namespace norv_profile::tests {
namespace {

constexpr auto kCompute = ProfileStepKind::Compute;

// The tile numbers 2 and 3 differ from the tiles' positions 0 and 1 in the report, so a mix-up of
// number and index would have a chance to show.
ProfileReport two_tiles(std::vector<CycleSample> tile_two, std::vector<CycleSample> tile_three) {
  return {
      .clock_hz = 1000000000,
      .tiles = {{.physical_tile = 2, .samples = std::move(tile_two)},
                {.physical_tile = 3, .samples = std::move(tile_three)}},
  };
}

}  // namespace

void groups_parallel_samples_by_kernel() {
  const ProfileReport report =
      two_tiles({sample(0, kCompute, "add", 100, 120)}, {sample(1, kCompute, "add", 100, 130)});
  const QueryReport result = query(report, Query{});
  REQUIRE(result.groups.size() == 1);
  const GroupSummary& add = at(result.groups, 0, "groups");
  // The tiles work 20 and 30 cycles at the same time. Overlapping time counts once, giving 30
  // phase cycles, while work adds up to 50. The average can be compared exactly because both sides
  // divide the same small integers.
  REQUIRE(add.phase_cycles == 30);
  REQUIRE(add.work_cycles == 50);
  REQUIRE(add.average_active_tiles == 50.0 / 30.0);
  REQUIRE(result.profile_span_cycles == 30);
}

void phase_cycles_include_sequential_repeated_operations() {
  const ProfileReport report =
      two_tiles({sample(0, kCompute, "gemm", 100, 110), sample(0, kCompute, "gemm", 110, 120)},
                {sample(0, kCompute, "gemm", 100, 108), sample(0, kCompute, "gemm", 108, 116)});
  const QueryReport result = query(report, Query{});
  const GroupSummary& gemm = at(result.groups, 0, "groups");
  // One tile runs 10 + 10 cycles and the other 8 + 8. The repeats on a tile add up, so the longer
  // tile gives 20 rather than 10, and the work is 20 + 16 = 36.
  REQUIRE(gemm.phase_cycles == 20);
  REQUIRE(gemm.work_cycles == 36);
  REQUIRE(gemm.average_active_tiles == 36.0 / 20.0);
}

void randomized_queries_crop_one_common_initial_entry_span() {
  // A fixed seed makes a failing case number repeatable with the same standard library; the
  // distributions may map the same engine output to other values elsewhere.
  std::mt19937_64 random(31651020194079085ULL);
  const auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int case_number = 0; case_number < 64; ++case_number) {
    const auto tile_count = std::uniform_int_distribution<std::size_t>(2, 32)(random);
    std::vector<std::uint32_t> starts;
    for (std::size_t tile = 0; tile < tile_count; ++tile) {
      starts.push_back(draw(1000, 10000));
    }
    const std::uint32_t latest_start = *std::max_element(starts.begin(), starts.end());
    // Adding at least 1 puts the boundary after every tile's start, so each tile still has some
    // waiting left once the profile is cropped to the latest start.
    const std::uint32_t boundary = latest_start + draw(1, 2000);
    const std::uint32_t work = draw(1, 2000);

    ProfileReport report{.clock_hz = 1000000000, .tiles = {}};
    for (std::size_t tile = 0; tile < tile_count; ++tile) {
      report.tiles.push_back({
          .physical_tile = static_cast<std::uint32_t>(tile),
          .samples = {sample(0, ProfileStepKind::Synchronization, "", starts[tile], boundary),
                      sample(1, kCompute, "work", boundary, boundary + work)},
      });
    }
    Query by_kind;
    by_kind.group_by = GroupBy::Kind;
    Query shared_clock;
    shared_clock.shared_clock = true;
    const QueryReport aligned = query(report, by_kind);
    const QueryReport shared = query(report, shared_clock);
    // With starts 1000 and 3000, boundary 3500 and work 200, cropping at 3000 keeps a wait of 500
    // and a span of 700. The value lies between 1 and 2000, so the later cast to 32 bits loses
    // nothing.
    const std::uint64_t retained_wait = boundary - latest_start;

    // Every expectation names its case; the group lookups report a missing group on their own.
    {
      INFO("case " << case_number);
      REQUIRE(aligned.profile_span_cycles == retained_wait + work);
    }
    // The shared clock keeps the cycles before the latest start, so its span can equal the cropped
    // one but not fall below it.
    if (!(shared.profile_span_cycles >= aligned.profile_span_cycles)) {
      FAIL("case " << case_number);
    }
    const GroupSummary& sync = group_named(aligned, "synchronization");
    {
      INFO("case " << case_number);
      REQUIRE(sync.first_offset == 0);
      REQUIRE(sync.maximum_cycles == static_cast<std::uint32_t>(retained_wait));
    }
    const GroupSummary& compute = group_named(aligned, "compute");
    {
      INFO("case " << case_number);
      REQUIRE(compute.first_offset == retained_wait);
    }
  }
}

void common_origin_does_not_turn_first_exchange_skew_into_later_skew() {
  const ProfileReport report = two_tiles(
      {sample(0, ProfileStepKind::Exchange, "", 100, 150), sample(1, kCompute, "gemm", 150, 160)},
      {sample(0, ProfileStepKind::Exchange, "", 120, 150), sample(1, kCompute, "gemm", 150, 160)});
  Query compute_on_shared_clock;
  compute_on_shared_clock.kind = kCompute;
  compute_on_shared_clock.shared_clock = true;
  compute_on_shared_clock.sample_limit = 2;
  const QueryReport result = query(report, compute_on_shared_clock);
  // The size is required first, since the loop below would pass without checking anything on an
  // empty list.
  REQUIRE(result.samples.size() == 2);
  for (const SampleRecord& record : result.samples) {
    // On the shared clock the origin is the earliest entry, cycle 100, so both compute samples sit
    // at 150 - 100 = 50. Cropping to the later entry at 120 would give 30.
    REQUIRE(record.offset == 50);
  }
  REQUIRE(at(result.groups, 0, "groups").phase_cycles == 10);
}

void filters_by_normalized_time_and_metadata_across_counter_wrap() {
  const ProfileReport report{
      .clock_hz = 1500000000,
      .tiles = {{.physical_tile = 9,
                 .samples = {sample(0, ProfileStepKind::Exchange, "", 4294967291U, 5),
                             sample(1, kCompute, "add", 5, 15)}}},
  };
  Query at_twelve_in_block_one;
  // The exchange runs from 5 cycles before the 32-bit wrap to 5 after it, 10 cycles in all.
  // Compute therefore covers offsets 10 to 20, and offset 12 falls inside it alone.
  at_twelve_in_block_one.at_offset = 12;
  at_twelve_in_block_one.metadata = {{.name = "block", .value = "1"}};
  at_twelve_in_block_one.sample_limit = 1;
  const QueryReport result = query(report, at_twelve_in_block_one);
  REQUIRE(result.matched_sample_count == 1);
  const SampleRecord& listed = at(result.samples, 0, "samples");
  REQUIRE(listed.phase == 1);
  REQUIRE(listed.offset == 10);
}

void groups_by_semantic_metadata_value() {
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{.physical_tile = 1,
                 .samples = {sample(0, kCompute, "add", 0, 10),
                             sample(1, kCompute, "add", 10, 30)}}},
  };
  Query by_block;
  by_block.group_by = GroupBy::Metadata;
  by_block.metadata_key = "block";
  const QueryReport result = query(report, by_block);
  REQUIRE(result.groups.size() == 2);
  // Block 1 has 20 cycles and block 0 has 10; the expected order puts the larger group first,
  // although block 0 comes first in the profile.
  REQUIRE(at(result.groups, 0, "groups").name == "1");
  REQUIRE(at(result.groups, 1, "groups").name == "0");
}

}  // namespace norv_profile::tests
