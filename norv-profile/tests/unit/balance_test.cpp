// The balance of steps across tiles: a worked run whose figures were computed by hand, the rules
// at their edges, and random reports against the model read straight from the definition.
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/balance.hpp>

#include "balance/balance_pass.hpp"
#include "balance/balance_state.hpp"
#include "fixture.hpp"
#include "model.hpp"
#include "query/plan.hpp"
#include "query/record_source.hpp"
#include "random_profiles.hpp"

namespace norv_profile {
namespace {

using tests::sample;
constexpr ProfileStepKind kExchange = ProfileStepKind::Exchange;
constexpr ProfileStepKind kCompute = ProfileStepKind::Compute;
constexpr ProfileStepKind kSync = ProfileStepKind::Synchronization;
constexpr ProfileStepKind kIdle = ProfileStepKind::Idle;

// Takes the sample by value and returns the changed copy, so it can wrap a call to sample() inside
// an initializer.
CycleSample in_epoch(CycleSample s, std::uint32_t epoch) {
  s.step.epoch = epoch;
  return s;
}

/* Three tiles, three steps, every tile entering at cycle 0 (no crop):
 *   step 1/0 [0, 200): tile 0 busy 100 + 20, waits 80; tile 1 busy 150 (add) + 50 (gemm);
 *                      tile 2 busy 60 (no kernel), waits 140. Tile 1 sets it, 80 above tile 0.
 *   step 2/0 [200, 300): tiles 0 and 2 busy 100 each (gemm), tile 1 waits 100: a tie.
 *   step 3/1 [300, 350): tile 1 alone, busy 50 (no kernel). */
ProfileReport three_steps() {
  return {.clock_hz = 1000,
          .tiles = {
              {.physical_tile = 0,
               .samples = {sample(1, kCompute, "gemm", 0, 100), sample(1, kExchange, "", 100, 120),
                           sample(1, kSync, "", 120, 200), sample(2, kCompute, "gemm", 200, 300)}},
              {.physical_tile = 1,
               .samples = {sample(1, kCompute, "add", 0, 150),
                           sample(1, kCompute, "gemm", 150, 200), sample(2, kSync, "", 200, 300),
                           in_epoch(sample(3, kCompute, "", 300, 350), 1)}},
              {.physical_tile = 2,
               .samples = {sample(1, kCompute, "", 0, 60), sample(1, kIdle, "", 60, 200),
                           sample(2, kCompute, "gemm", 200, 300)}},
          }};
}

TEST_CASE("the balance of a worked run, figure by figure") {
  const BalanceReport report = balance(three_steps(), Query{});
  CHECK(report.clock_hz == 1000);
  CHECK(report.step_count == 3);
  CHECK(report.span_cycles == 350);
  // The busy cycles are 380 + 200 + 50 over the three steps, and the waits 220 + 100 + 0.
  CHECK(report.busy_cycles == 630);
  CHECK(report.waiting_cycles == 320);
  // A step loses its tile count times the critical tile's busy cycles, less all busy cycles: 3 *
  // 200 - 380 = 220, then 3 * 100 - 200 = 100, then 0.
  CHECK(report.lost_tile_cycles == 320);
  // The excess is the critical tile's lead over the second: 80, then 0 for the tie, then 50, as a
  // tile alone in its step has a second of 0.
  CHECK(report.excess_cycles == 130);
  // Step 1/0 names add because it has 150 of tile 1's busy cycles against 50 for gemm. The tie in
  // step 2/0 goes to the lower tile number. Means compare exactly only if the library also divides
  // whole sums.
  CHECK(report.steps == std::vector<StepBalance>{
                            {1, 0, 3, 0, 200, 1, 200, 120, 380.0 / 3, 220, 220, "add"},
                            {2, 0, 3, 200, 100, 0, 100, 100, 200.0 / 3, 100, 100, "gemm"},
                            {3, 1, 1, 300, 50, 1, 50, 0, 50.0, 0, 0, "(no kernel)"},
                        });
  // Both lists run by falling excess, not by lost cycles: the kernel with 50 excess and nothing
  // lost precedes gemm, which lost 100. A step's whole excess and loss go to its critical kernel.
  CHECK(report.kernels == std::vector<KernelBalance>{
                              {"add", 1, 80, 220}, {"(no kernel)", 1, 50, 0}, {"gemm", 1, 0, 100}});
  // Tile 2 is missing because it was not critical in any step; it only tied in step 2/0.
  CHECK(report.tiles == std::vector<TileBalance>{{1, 2, 130}, {0, 1, 0}});
}

TEST_CASE("a window clips the samples of a step and drops the steps outside it") {
  Query window;
  window.window = TimeWindow{50, 250};
  const BalanceReport report = balance(three_steps(), window);
  // Step 1/0 from 50: tile 0 busy 50 + 20, tile 1 busy 100 + 50, tile 2 busy 10, waits 140.
  // Step 2/0 up to 250: each tile half its cycles. Step 3/1 lies past the window.
  CHECK(report.step_count == 2);
  // Offsets stay on the profile's clock, so the clipped first step starts at 50, not 0. Its loss
  // is 3 * 150 - 230 = 220.
  CHECK(report.steps == std::vector<StepBalance>{
                            {1, 0, 3, 50, 150, 1, 150, 70, 230.0 / 3, 220, 220, "add"},
                            {2, 0, 3, 200, 50, 0, 50, 50, 100.0 / 3, 50, 50, "gemm"},
                        });
  CHECK(report.span_cycles == 200);
  // Only step 1/0 contributes, with 150 - 70; step 2/0 is still a tie after clipping.
  CHECK(report.excess_cycles == 80);
}

TEST_CASE("the selection is the query's: filters decide which samples a step is made of") {
  Query compute;
  compute.kind = kCompute;
  const BalanceReport report = balance(three_steps(), compute);
  // Without the waiting samples, tile 1 has no sample of step 2/0 any more.
  CHECK(report.waiting_cycles == 0);
  // Required rather than checked, because the next lines index the list.
  REQUIRE(report.steps.size() == 3);
  CHECK(report.steps[1].tile_count == 2);
  // The two tiles left are equally busy, so 2 * 100 - 200 leaves nothing lost.
  CHECK(report.steps[1].lost_tile_cycles == 0);

  Query tiles;
  tiles.tiles = {0, 2};
  const BalanceReport two_tiles = balance(three_steps(), tiles);
  // Step 3/1 ran on tile 1 alone and disappears with it. In step 1/0 tile 0 now leads with 120
  // against 60.
  CHECK(two_tiles.step_count == 2);
  CHECK(two_tiles.steps.front().critical_tile == 0);
  CHECK(two_tiles.steps.front().critical_kernel == "gemm");
}

TEST_CASE("the rules at their edges") {
  struct Case {
    const char* rule;
    ProfileReport report;
    StepBalance step;  // the one step of the report
  };
  // In the first case tile 5 adds 30 + 20 + 20 = 70 and beats the 45 of tile 3, which neither of
  // its entries does alone; k1 has 50 of that. In the third, 6 + 6 under one name beat the 10 of
  // z, which would win if they were kept apart.
  const std::vector<Case> cases = {
      {"report tiles that share a number are one tile, their kernels summed",
       {.clock_hz = 1,
        .tiles = {{5, {sample(0, kCompute, "k1", 0, 30)}},
                  {3, {sample(0, kCompute, "k3", 0, 45)}},
                  {5, {sample(0, kCompute, "k2", 0, 20), sample(0, kCompute, "k1", 20, 40)}}}},
       {0, 0, 2, 0, 45, 5, 70, 45, 57.5, 0, 25, "k1"}},
      {"equal kernels go to the smallest name",
       {.clock_hz = 1,
        .tiles = {{0, {sample(0, kCompute, "b", 0, 10), sample(0, kCompute, "a", 10, 20)}}}},
       {0, 0, 1, 0, 20, 0, 20, 0, 20.0, 0, 0, "a"}},
      {"the empty kernel and a kernel of its name add up",
       {.clock_hz = 1,
        .tiles = {{0,
                   {sample(0, kCompute, "", 0, 6), sample(0, kCompute, "z", 6, 16),
                    sample(0, kCompute, "(no kernel)", 16, 22)}}}},
       {0, 0, 1, 0, 22, 0, 22, 0, 22.0, 0, 0, "(no kernel)"}},
      {"where every tile only waits, the lowest number is critical, with no kernel",
       {.clock_hz = 1,
        .tiles = {{7, {sample(0, kIdle, "", 0, 10)}}, {4, {sample(0, kSync, "", 0, 8)}}}},
       {0, 0, 2, 0, 10, 4, 0, 0, 0.0, 18, 0, std::nullopt}},
      {"a zero-length sample makes no tile of its step",
       {.clock_hz = 1,
        .tiles = {{0, {sample(0, kCompute, "k", 0, 10)}}, {1, {sample(0, kCompute, "k", 0, 0)}}}},
       {0, 0, 1, 0, 10, 0, 10, 0, 10.0, 0, 0, "k"}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.rule);
    const BalanceReport report = balance(c.report, Query{});
    REQUIRE(report.steps.size() == 1);
    CHECK(report.steps.front() == c.step);
    // Holding the model to the same cases ties it to the hand-worked figures, so the random
    // comparisons do not rest on a model that misses an edge.
    CHECK(report == model::balance(c.report, Query{}));
  }
}

TEST_CASE("limits cut the lists, never the sums") {
  const BalanceReport whole = balance(three_steps(), Query{});
  // A limit of 0 must give empty lists, and 1 is below the length of each full list, so both
  // really cut.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}}) {
    CAPTURE(limit);
    const BalanceReport cut = balance(three_steps(), Query{}, {limit, limit, limit});
    CHECK(cut.step_count == whole.step_count);
    CHECK(std::vector<std::uint64_t>{cut.span_cycles, cut.busy_cycles, cut.waiting_cycles,
                                     cut.lost_tile_cycles, cut.excess_cycles} ==
          std::vector<std::uint64_t>{whole.span_cycles, whole.busy_cycles, whole.waiting_cycles,
                                     whole.lost_tile_cycles, whole.excess_cycles});
    // The cut list must be the front of the full one, which also shows that a limit does not
    // change the order. The cast gives the iterator the signed offset it expects.
    CHECK(cut.steps == std::vector<StepBalance>(whole.steps.begin(),
                                                whole.steps.begin() + static_cast<long>(limit)));
    CHECK(cut.kernels.size() == limit);
    CHECK(cut.tiles.size() == limit);
  }
}

TEST_CASE("an empty window is refused, as the query refuses it") {
  Query empty;
  // The end of a window is exclusive, so equal ends contain no cycle.
  empty.window = TimeWindow{10, 10};
  CHECK_THROWS_AS(balance(three_steps(), empty), std::invalid_argument);
}

TEST_CASE("balance agrees with the model on random small reports") {
  tests::RandomProfiles random(0xba1a);
  for (std::size_t run = 0; run < 3000; ++run) {
    CAPTURE(run);
    const ProfileReport report = random.report();
    const Query query = random.query();
    // The periods 5, 3 and 4 share no factor, so every combination of these limits comes up once
    // in each 60 runs.
    const BalanceLimits limits{run % 5, run % 3 + 1, run % 4};
    REQUIRE(balance(report, query, limits) == model::balance(report, query, limits));
    REQUIRE(balance(report, query) == model::balance(report, query));
  }
}

// The threads of the public function rarely get more than one state on small reports (the calling
// thread takes every part before another starts), so the merge is driven here directly.
TEST_CASE("states of disjoint tiles merge, in any order, into the answer of one state") {
  tests::RandomProfiles random(0x3e76e);
  std::mt19937_64 order(11);
  for (std::size_t run = 0; run < 1000; ++run) {
    CAPTURE(run);
    ProfileReport report = random.report();
    // Joining two reports gives more tiles to split and more repeated numbers. The loop's range
    // refers to a member of the temporary report, which keeps that whole report alive while its
    // tiles are moved out.
    for (TileProfile& tile : random.report().tiles) {
      report.tiles.push_back(std::move(tile));
    }
    const Query query = random.query();
    const BalanceLimits limits{run % 4, run % 3, run % 5};
    const BalanceReport expected = balance(report, query, limits);

    detail::RecordSource source(report);
    const detail::Plan plan = detail::prepare_plan(source, query);
    std::vector<detail::BalanceState> states;
    // Each state reads one tile entry, the finest split possible. Entries are disjoint but may
    // share a physical number, so merging must also add up a tile whose samples are spread over
    // several states.
    for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
      states.emplace_back(plan.tiles_unique);
      detail::read_tiles(source, plan, {tile, tile + 1}, states.back());
    }
    // Both random reports can be without tiles, and front() below needs at least one state.
    if (states.empty()) {
      continue;
    }
    std::vector<std::size_t> merged(states.size());
    std::iota(merged.begin(), merged.end(), std::size_t{0});
    // Indices are shuffled instead of the states, so the receiving state is random as well. The
    // separate generator leaves the sequence of reports and queries unaffected by the shuffle.
    std::shuffle(merged.begin(), merged.end(), order);
    for (std::size_t at = 1; at < merged.size(); ++at) {
      states[merged.front()].merge(states[merged[at]]);
    }
    // The limits are applied only here, after all merging; a state cut earlier could drop entries
    // that later merges would have raised.
    REQUIRE(states[merged.front()].finish(report.clock_hz, limits) == expected);
  }
}

}  // namespace
}  // namespace norv_profile
