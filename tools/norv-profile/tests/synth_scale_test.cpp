/*
 * Tests the scaling of synthetic profiles by kernel and by tile, from the text of the options to
 * the cycles that result. The parsing cases check KERNEL=FACTOR and TILE=FACTOR, and the usage
 * errors for malformed text. The scaling cases build small reports with `sample`, change them in
 * place with `scale_samples`, and read the outcome back through `spans`. The remaining cases cover
 * scales that are well formed but do not fit the profile.
 */
#include "synth_scale.hpp"

#include <catch2/catch.hpp>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

using norv_package::CycleSample;
using norv_package::ProfileReport;
using norv_package::ProfileStepKind;

// An empty `kernel` makes an exchange sample and a named one a compute sample, so the name alone
// decides whether scaling applies. `end` may be less than `start` when the counter wraps.
CycleSample sample(const std::string& kernel, std::uint32_t start, std::uint32_t end) {
  return {.step = {.local_index = 0,
                   .phase = 0,
                   .epoch = 0,
                   .operation = "op",
                   .kind = kernel.empty() ? ProfileStepKind::Exchange : ProfileStepKind::Compute,
                   .kernel = kernel,
                   .metadata = {},
                   .exchange_activities = {},
                   .exchange_event_cycles = 0},
          .start_cycle = start,
          .end_cycle = end};
}

// `tile` is the position in the report, not the physical tile number: in the test of slowed tiles,
// position 0 is tile 7.
std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(const ProfileReport& report,
                                                           std::size_t tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
  for (const auto& s : report.tiles[tile].samples) {
    result.emplace_back(s.start_cycle, s.end_cycle);
  }
  return result;
}

TEST_CASE("scale factors are KERNEL=FACTOR with a positive finite factor") {
  // "a=b=0.25" splits at the last equals sign, so a kernel's name may contain one. The factors can
  // be compared exactly because the text and the literal round to the same double.
  const auto [text, kernel, factor] = GENERATE(table<std::string, std::string, double>({
      {"k3=1.5", "k3", 1.5},
      {"k3=2", "k3", 2.0},
      {"a=b=0.25", "a=b", 0.25},
      {"k3=1e-3", "k3", 0.001},
  }));
  CAPTURE(text);
  const KernelScale scale = parse_kernel_scale(text);
  CHECK(scale.kernel == kernel);
  CHECK(scale.factor == factor);
}

TEST_CASE("malformed scale factors are usage errors naming --scale") {
  // The rows cover a missing part, factors that are zero, negative or not finite, stray characters
  // around the number, and 1e999, which is beyond the range of a double.
  const auto text = GENERATE(as<std::string>{}, "k3", "=2", "k3=", "k3=0", "k3=-1", "k3=abc",
                             "k3=inf", "k3=nan", "k3=1.5x", "k3= 2", "k3=1e999");
  CAPTURE(text);
  try {
    (void)parse_kernel_scale(text);
    FAIL("accepted");
  } catch (const ExitError& error) {
    CHECK(error.status == 2);
    CHECK(error.message.starts_with("--scale: "));
  }
}

TEST_CASE("a scaled kernel's samples stretch and push the rest of their tile along") {
  // Tile 0 crosses the counter wrap; tile 1 does not run the kernel.
  ProfileReport report{
      .clock_hz = 1000,
      .tiles = {{.physical_tile = 0,
                 .samples = {sample("", 4294967200U, 4294967290U), sample("k", 4294967295U, 99),
                             sample("", 100, 110), sample("k", 120, 121)}},
                {.physical_tile = 1, .samples = {sample("", 5, 10), sample("j", 10, 30)}}}};
  // Copied first, because `scale_samples` changes the report in place.
  const ProfileReport unscaled = report;
  // Lengths are differences modulo 2^32: the sample from 4294967295 to 99 lasts 100 cycles, and
  // stretched to 150 it ends at 149. The gaps between samples keep their length, so 100 to 110
  // moves by 50 to 150 to 160.
  scale_samples(report, {.kernels = {{"k", 1.5}}, .tiles = {}});
  // 100 cycles become 150 (+50), and 1 cycle rounds to 2 (+1), each moving what follows.
  CHECK(spans(report, 0) ==
        std::vector<std::pair<std::uint32_t, std::uint32_t>>{
            {4294967200U, 4294967290U}, {4294967295U, 149}, {150, 160}, {170, 172}});
  CHECK(spans(report, 1) == spans(unscaled, 1));
}

TEST_CASE("a kernel scaled twice or run by no sample is a usage error") {
  ProfileReport report{.clock_hz = 1000,
                       .tiles = {{.physical_tile = 0, .samples = {sample("k", 0, 10)}}}};
  // The third list is a different fault: 10 cycles times 1e9 are 10^10, more than the 32-bit cycle
  // counter can tell apart.
  const auto scales = GENERATE(std::vector<KernelScale>{{"k", 2.0}, {"k", 3.0}},
                               std::vector<KernelScale>{{"k", 2.0}, {"other", 2.0}},
                               std::vector<KernelScale>{{"k", 1e9}});
  CHECK_THROWS_AS(scale_samples(report, {.kernels = scales, .tiles = {}}), ExitError);
}

TEST_CASE("slowed tiles are TILE=FACTOR with a tile number and a positive finite factor") {
  const auto [text, tile, factor] = GENERATE(table<std::string, std::uint32_t, double>({
      {"3=2", 3, 2.0},
      {"0=0.5", 0, 0.5},
      {"4294967295=1.25", 4294967295U, 1.25},
  }));
  CAPTURE(text);
  const TileScale scale = parse_tile_scale(text);
  CHECK(scale.tile == tile);
  CHECK(scale.factor == factor);
}

TEST_CASE("malformed slowed tiles are usage errors naming --slow-tile and what is wrong") {
  // Each `fault` is only the beginning of the message, so some rows stop before the wording that
  // follows. Text without a tile or without an equals sign is refused as a whole, while "3=" is
  // blamed on its empty factor. "1=2=3" splits at the last equals sign, which leaves "1=2" as the
  // tile.
  const auto [text, fault] = GENERATE(table<std::string, std::string>({
      {"3", "\"3\" is not TILE=FACTOR"},
      {"=2", "\"=2\" is not TILE=FACTOR"},
      {"3=", "the factor \"\" in \"3=\""},
      {"3=0", "the factor \"0\" in \"3=0\""},
      {"3=-2", "the factor \"-2\""},
      {"3=nan", "the factor \"nan\""},
      {"k3=2", "the tile \"k3\" in \"k3=2\" is not a whole number"},
      {"-1=2", "the tile \"-1\""},
      {"+1=2", "the tile \"+1\""},
      {"1.5=2", "the tile \"1.5\""},
      {"4294967296=2", "the tile \"4294967296\""},
      {"1=2=3", "the tile \"1=2\""},
  }));
  CAPTURE(text);
  try {
    (void)parse_tile_scale(text);
    FAIL("accepted");
  } catch (const ExitError& error) {
    CHECK(error.status == 2);
    CHECK(error.message.starts_with("--slow-tile: " + fault));
  }
}

TEST_CASE("a slowed tile's compute samples stretch, the rest of it moves along, the others stay") {
  // Catch2 runs the body anew for each section, so both start from an unscaled report.
  ProfileReport report{
      .clock_hz = 1000,
      .tiles = {{.physical_tile = 7,
                 .samples = {sample("k", 10, 20), sample("", 25, 35), sample("j", 40, 43)}},
                {.physical_tile = 8, .samples = {sample("k", 10, 20), sample("", 25, 35)}}}};
  const ProfileReport unscaled = report;
  SECTION("alone") {
    scale_samples(report, {.kernels = {}, .tiles = {{7, 2.5}}});
    // 10 cycles become 25 (+15), the exchange keeps its 10, and 3 cycles round to 8 (7.5, +5).
    CHECK(spans(report, 0) ==
          std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 35}, {40, 50}, {55, 63}});
    // Tile 8 runs kernel "k" too, so this shows that a tile's factor stays with its tile.
    CHECK(spans(report, 1) == spans(unscaled, 1));
  }
  SECTION("with a scaled kernel, whose factor multiplies the tile's") {
    // The 10 cycles of "k" on tile 7 become 75 and push the rest by 65. "j" is not a scaled kernel
    // and gets the tile's 2.5 alone, 8 cycles as before. On tile 8 they become 30, and the
    // exchange moves by 20.
    scale_samples(report, {.kernels = {{"k", 3.0}}, .tiles = {{7, 2.5}}});
    // On tile 7, k's 10 cycles take 3 x 2.5; on tile 8, 3 only.
    CHECK(spans(report, 0) ==
          std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 85}, {90, 100}, {105, 113}});
    CHECK(spans(report, 1) ==
          std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 40}, {45, 55}});
  }
}

TEST_CASE("a tile slowed twice, without compute, or out of bounds is a usage error") {
  ProfileReport report{.clock_hz = 1000,
                       .tiles = {{.physical_tile = 0, .samples = {sample("k", 0, 10)}},
                                 {.physical_tile = 1, .samples = {sample("", 0, 10)}}}};
  // Tile 1 exists but has only an exchange sample, and tile 2 does not exist; both get the same
  // message, since neither has a compute sample to stretch. In the last row 10 cycles times 1e9 do
  // not fit the 32-bit counter.
  const auto [tiles, message] = GENERATE(table<std::vector<TileScale>, std::string>({
      {{{0, 2.0}, {0, 3.0}}, "--slow-tile: tile 0 is slowed twice"},
      {{{1, 2.0}}, "--slow-tile: no compute sample runs on tile 1"},
      {{{2, 2.0}}, "--slow-tile: no compute sample runs on tile 2"},
      {{{0, 1e9}}, "--slow-tile: a sample of kernel \"k\" on tile 0 would run longer than"},
  }));
  CAPTURE(message);
  try {
    scale_samples(report, {.kernels = {}, .tiles = tiles});
    FAIL("accepted");
  } catch (const ExitError& error) {
    CHECK(error.message.starts_with(message));
  }
}

TEST_CASE("a slowed tile outside the tiles about to be made is refused up front") {
  // Built without a report, so the tile numbers can be checked against a mere count before any
  // profile exists.
  const SampleScaler scaler({.kernels = {}, .tiles = {{1, 2.0}, {5, 2.0}, {9, 2.0}}});
  // Ten tiles are numbered 0 to 9, so the highest one asked for is just held.
  CHECK_NOTHROW(scaler.check_tiles_held(10));
  // With 6 tiles, tile 5 is the last one held and 9 is refused. With 2, both 5 and 9 are outside
  // and the message names 5. A count of 0 has no range to quote and gets its own wording.
  const auto [count, message] = GENERATE(table<std::uint32_t, std::string>({
      {6, "--slow-tile: tile 9 is not in the profile, whose tiles are 0 to 5"},
      {2, "--slow-tile: tile 5 is not in the profile, whose tiles are 0 to 1"},
      {0, "--slow-tile: tile 1 is not in the profile, which has no tile"},
  }));
  try {
    scaler.check_tiles_held(count);
    FAIL("accepted");
  } catch (const ExitError& error) {
    CHECK(error.message == message);
  }
}

}  // namespace
}  // namespace norv_profile::cli
