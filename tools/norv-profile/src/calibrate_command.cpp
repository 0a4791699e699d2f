#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <norv_profile/calibration.hpp>

#include "calibration_output.hpp"
#include "commands.hpp"
#include "exit_error.hpp"
#include "load_profiles.hpp"
#include "option_values.hpp"
#include "output_file.hpp"
#include "profile_analysis.hpp"

namespace norv_profile::cli {
namespace {

struct CalibrateOptions {
  std::vector<std::string> files;
  std::string target;
  std::string build_id;
  std::string output;
  std::size_t threads = 0;
};

}  // namespace

Command add_calibrate_command(CLI::App& app) {
  auto options = std::make_shared<CalibrateOptions>();
  CLI::App* command = app.add_subcommand(
      "calibrate", "Per-kernel cycle statistics over profiles of one build, as a database");
  // Not required here: with no file the library's own refusal is the message.
  command->add_option("FILE", options->files, "Profile files");
  command->add_option("--target", options->target, "Target the profiles ran on")->required();
  command->add_option("--build-id", options->build_id, "Build the profiles came from")->required();
  command->add_option("-o,--output", options->output,
                      "Write the database to this file instead of standard output");
  add_threads_option(*command, options->threads);

  return {command, [options](std::ostream& out) {
            std::vector<Profile> profiles = load_profiles(options->files, options->threads);
            auto result = calibrate(profiles, options->target, options->build_id, options->threads);
            if (const auto* error = std::get_if<CalibrationError>(&result)) {
              usage_error("calibrate: " + error->message);
            }
            const std::string text =
                calibration_json(std::get<CalibrationDatabase>(result)).dump(2) + "\n";
            if (options->output.empty()) {
              out << text;
            } else {
              write_output_file(options->output, text);
            }
          }};
}

}  // namespace norv_profile::cli
