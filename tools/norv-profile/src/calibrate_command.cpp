/*
 * Turns a set of profiles into one calibration database for a target and a build, and emits it as
 * JSON text. Registering binds the options to a shared struct, and the returned closure reads that
 * struct once parsing has filled it. The closure loads the profiles, has the library calibrate
 * them together and picks the destination last, so a calibration error ends the run before any
 * text is written.
 */
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <norv_profile/calibration.hpp>
#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/frontend/calibration_text.hpp>

#include "commands.hpp"
#include "exit_error.hpp"
#include "load_profiles.hpp"
#include "option_values.hpp"
#include "output_file.hpp"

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
  // CLI11 writes the parsed values into these fields after this function has returned; the
  // closure's copy of the pointer keeps them alive until then.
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
            const std::vector<Profile> profiles = load_profiles(options->files, options->threads);
            // Pointers into `profiles`, which must stay in scope and unchanged until calibrate has
            // returned.
            std::vector<const Profile*> opened;
            opened.reserve(profiles.size());
            for (const Profile& profile : profiles) {
              opened.push_back(&profile);
            }
            auto result =
                frontend::calibrate(opened, options->target, options->build_id, options->threads);
            if (const auto* error = std::get_if<CalibrationError>(&result)) {
              usage_error("calibrate: " + error->message);
            }
            const std::string text =
                frontend::calibration_json_text(std::get<CalibrationDatabase>(result)) + "\n";
            if (options->output.empty()) {
              out << text;
            } else {
              write_output_file(options->output, text);
            }
          }};
}

}  // namespace norv_profile::cli
