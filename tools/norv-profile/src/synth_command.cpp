#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <norv_profile/io/write.hpp>
#include <norv_profile/workload.hpp>

#include "commands.hpp"
#include "exit_error.hpp"
#include "option_values.hpp"
#include "synth_scale.hpp"

namespace norv_profile::cli {
namespace {

struct SynthOptions {
  std::uint32_t tiles = 0;
  std::uint32_t samples = 0;
  std::string output;
  std::vector<std::string> scales;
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

  return {command, [options](std::ostream&) {
            std::vector<KernelScale> scales;
            for (const auto& text : options->scales) {
              scales.push_back(parse_kernel_scale(text));
            }
            auto report = workload::whole_run(options->tiles, options->samples);
            if (!scales.empty()) {
              scale_kernels(report, scales);
            }
            if (const auto error = io::write_profile(options->output, report)) {
              usage_error(error->message);
            }
          }};
}

}  // namespace norv_profile::cli
