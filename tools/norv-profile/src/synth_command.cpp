#include <memory>
#include <ostream>
#include <string>

#include <norv_profile/io/write.hpp>
#include <norv_profile/workload.hpp>

#include "commands.hpp"
#include "exit_error.hpp"
#include "option_values.hpp"

namespace norv_profile::cli {
namespace {

struct SynthOptions {
  std::uint32_t tiles = 0;
  std::uint32_t samples = 0;
  std::string output;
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

  return {command, [options](std::ostream&) {
            const auto report = workload::whole_run(options->tiles, options->samples);
            if (const auto error = io::write_profile(options->output, report)) {
              usage_error(error->message);
            }
          }};
}

}  // namespace norv_profile::cli
