/*
 * Builds a synthetic profile by pure arithmetic on tile and sample numbers, so equal arguments
 * give equal reports. The whole-run function calls the per-tile one in ascending order, and each
 * tile chains its samples through the previous end cycle.
 */
#include <norv_profile/workload.hpp>

#include <string>
#include <string_view>

namespace norv_profile::workload {
namespace {

using norv_package::ProfileStepKind;

// Indexed by sample number modulo 4, so its length must match the 4 used in the loop below.
constexpr ProfileStepKind kKinds[] = {ProfileStepKind::Exchange, ProfileStepKind::Compute,
                                      ProfileStepKind::Synchronization, ProfileStepKind::Compute};

// A prefix and a number, appended rather than concatenated: g++ 12 at -O3 warns (wrongly, with
// -Wrestrict) about the insertion that `"k" + std::to_string(n)` makes.
std::string numbered(std::string_view prefix, std::uint32_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

}  // namespace

norv_package::ProfileReport whole_run(std::uint32_t tiles, std::uint32_t samples) {
  norv_package::ProfileReport report{.clock_hz = kWholeRunClockHz, .tiles = {}};
  report.tiles.reserve(tiles);
  for (std::uint32_t t = 0; t < tiles; ++t) {
    report.tiles.push_back(whole_run_tile(t, samples));
  }
  return report;
}

// All arithmetic is unsigned and wraps modulo 2^32 where the readings do.
norv_package::TileProfile whole_run_tile(std::uint32_t t, std::uint32_t samples) {
  norv_package::TileProfile tile{.physical_tile = t, .samples = {}};
  tile.samples.reserve(samples);
  // Spans 4096 cycles before the wrap to 4095 after it: tile 0 enters at 4294963200, while tile 1
  // has offset 6577 and enters at 2481.
  const std::uint32_t entry =
      static_cast<std::uint32_t>(0x1'0000'0000ULL - 4096 + (t * 2654435761ULL) % 8192);
  std::uint32_t previous_end = 0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    // Four samples make a phase and 64 phases an epoch: sample 261 is epoch 1, phase 1, slot 1.
    const std::uint32_t phase = (i / 4) % 64;
    const std::uint32_t slot = i % 4;
    const ProfileStepKind kind = kKinds[slot];
    std::string kernel;
    if (kind == ProfileStepKind::Compute) {
      // Slot 3 takes the kernel after slot 1's, modulo 48; tile 1, sample 7 gives (7 + 1 + 1) %
      // 48, "k9".
      kernel = numbered("k", (phase * 7 + (slot == 3 ? 1 : 0) + t % 4) % 48);
    }
    // Ranges from 16 to 1039 cycles, so no step is empty.
    const auto length = static_cast<std::uint32_t>(16 + (t * 131ULL + i * 977ULL) % 1024);
    // Leaves a gap of 0 to 4 cycles after the previous step, so steps never overlap.
    const std::uint32_t start = i == 0 ? entry : previous_end + (t + i) % 5;
    // May wrap, leaving end numerically below start; unsigned end - start still gives the length.
    const std::uint32_t end = start + length;
    previous_end = end;
    tile.samples.push_back({
        .step =
            {
                .local_index = slot,
                .phase = phase,
                .epoch = i / 256,
                .operation = numbered("op/", phase),
                .kind = kind,
                .kernel = std::move(kernel),
                .metadata = {{"block", std::to_string(i % 16)},
                             {"invocations", std::to_string(1 + i % 3)}},
                .exchange_activities = {},
                .exchange_event_cycles = 0,
            },
        .start_cycle = start,
        .end_cycle = end,
    });
  }
  return tile;
}

}  // namespace norv_profile::workload
