#include "synth_scale.hpp"

#include <catch2/catch.hpp>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

using norv_package::CycleSample;
using norv_package::ProfileReport;
using norv_package::ProfileStepKind;

CycleSample sample(std::string kernel, std::uint32_t start, std::uint32_t end) {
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

std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(const ProfileReport& report,
                                                           std::size_t tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
  for (const auto& s : report.tiles[tile].samples) {
    result.emplace_back(s.start_cycle, s.end_cycle);
  }
  return result;
}

TEST_CASE("scale factors are KERNEL=FACTOR with a positive finite factor") {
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
  const ProfileReport unscaled = report;
  scale_kernels(report, {{"k", 1.5}});
  // 100 cycles become 150 (+50), and 1 cycle rounds to 2 (+1), each moving what follows.
  CHECK(spans(report, 0) ==
        std::vector<std::pair<std::uint32_t, std::uint32_t>>{
            {4294967200U, 4294967290U}, {4294967295U, 149}, {150, 160}, {170, 172}});
  CHECK(spans(report, 1) == spans(unscaled, 1));
}

TEST_CASE("a kernel scaled twice or run by no sample is a usage error") {
  ProfileReport report{.clock_hz = 1000,
                       .tiles = {{.physical_tile = 0, .samples = {sample("k", 0, 10)}}}};
  const auto scales = GENERATE(std::vector<KernelScale>{{"k", 2.0}, {"k", 3.0}},
                               std::vector<KernelScale>{{"k", 2.0}, {"other", 2.0}},
                               std::vector<KernelScale>{{"k", 1e9}});
  CHECK_THROWS_AS(scale_kernels(report, scales), ExitError);
}

}  // namespace
}  // namespace norv_profile::cli
