#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <norv_profile/workload.hpp>

#include "commands.hpp"
#include "exit_error.hpp"
#include "option_values.hpp"
#include "profile_file_writer.hpp"
#include "synth_scale.hpp"

namespace norv_profile::cli {
namespace {

struct SynthOptions {
  std::uint32_t tiles = 0;
  std::uint32_t samples = 0;
  std::string output;
  std::vector<std::string> scales;
  std::string to = "json";
};

}  // namespace

Command add_synth_command(CLI::App& app) {
  auto options = std::make_shared<SynthOptions>();
  CLI::App* command = app.add_subcommand(
      "synth", "Write the deterministic benchmark workload W(TILES, SAMPLES) as a profile file");
  command->add_option("--tiles", options->tiles, "Number of tiles")
      ->required()
      ->check(whole_number());
  command->add_option("--samples", options->samples, "Samples per tile")
      ->required()
      ->check(whole_number());
  command->add_option("-o,--output", options->output, "Profile file to write")->required();
  command
      ->add_option("--scale", options->scales,
                   "Multiply the durations of KERNEL's samples by FACTOR, moving the later "
                   "samples of each tile along (KERNEL=FACTOR); repeatable")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_option("--to", options->to, "Format to write")
      ->check(CLI::IsMember({"json", "store"}))
      ->capture_default_str();

  return {command, [options](std::ostream&) {
            std::vector<KernelScale> scales;
            for (const auto& text : options->scales) {
              scales.push_back(parse_kernel_scale(text));
            }
            // One tile at a time: a profile far larger than memory can be written.
            KernelScaler scaler(scales);
            ProfileFileWriter writer(options->output, file_format_from_name(options->to),
                                     workload::kWholeRunClockHz);
            for (std::uint32_t t = 0; t < options->tiles; ++t) {
              norv_package::TileProfile tile = workload::whole_run_tile(t, options->samples);
              scaler.scale(tile);
              writer.add(tile);
            }
            scaler.check_every_kernel_ran();
            writer.finish();
          }};
}

}  // namespace norv_profile::cli
