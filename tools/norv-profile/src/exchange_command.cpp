/*
 * Registers the exchange subcommand and returns it paired with the action that runs it. Parsing
 * fills one shared options object; the action then loads the profile, asks the front end for the
 * exchange cycles of the chosen tiles and prints the answer as JSON or as tables.
 */
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <norv_profile/frontend/analyses.hpp>

#include "commands.hpp"
#include "exchange_output.hpp"
#include "load.hpp"
#include "option_values.hpp"

namespace norv_profile::cli {
namespace {

struct ExchangeOptions {
  std::string file;
  std::vector<std::uint32_t> tiles;
  std::string format = "table";
  std::size_t threads = 0;
};

}  // namespace

Command add_exchange_command(CLI::App& app) {
  // Shared because CLI11 writes into these fields at parse time and the action reads them later,
  // both after this function has returned.
  auto options = std::make_shared<ExchangeOptions>();
  CLI::App* command = app.add_subcommand(
      "exchange", "Exchange role cycles of every exchange sample with activities");
  command->add_option("FILE", options->file, "Profile file")->required();
  // One value per --tile keeps a FILE that follows from being taken as another tile.
  command->add_option("--tile", options->tiles, "Only this physical tile; repeatable")
      ->check(whole_number())
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_option("--format", options->format, "Output format")
      ->check(CLI::IsMember({"table", "json"}))
      ->capture_default_str();
  add_threads_option(*command, options->threads);

  return {command, [options](std::ostream& out) {
            const Profile profile = load(options->file, options->threads);
            // The set merges repeats: --tile 5 --tile 3 --tile 5 gives {3, 5}.
            const std::set<std::uint32_t> tiles(options->tiles.begin(), options->tiles.end());
            const auto answer = frontend::exchange_cycles(profile, tiles);
            if (options->format == "json") {
              out << exchange_json(answer).dump(2) << '\n';
            } else {
              print_exchange_table(out, answer);
            }
          }};
}

}  // namespace norv_profile::cli
