/*
 * Registers the balance subcommand and returns the action that loads one profile, balances its
 * steps and prints the report in the chosen format. Parsing fills the options first; the action
 * reads them only when it is run.
 */
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include <norv_profile/balance.hpp>
#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/query.hpp>

#include "balance_options.hpp"
#include "balance_output.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "option_values.hpp"

namespace norv_profile::cli {
namespace {

struct BalanceCommandOptions {
  std::string file;
  BalanceOptions balance;
  std::string format = "table";
  std::size_t threads = 0;
};

}  // namespace

Command add_balance_command(CLI::App& app) {
  // The parser writes into these fields after this function has returned, and the action reads
  // them later still. Shared ownership, held by the action's copy of the pointer, keeps them alive
  // and in place.
  auto options = std::make_shared<BalanceCommandOptions>();
  CLI::App* command = app.add_subcommand(
      "balance",
      "How each step's tiles share its time: the tile and kernel that set it, and the cycles "
      "the other tiles lose waiting");
  command->add_option("FILE", options->file, "Profile file")->required();
  options->balance.add_to(*command);
  command->add_option("--format", options->format, "Output format")
      ->check(CLI::IsMember({"table", "json", "csv", "markdown"}))
      ->capture_default_str();
  add_threads_option(*command, options->threads);

  return {command, [options](std::ostream& out) {
            // Comes before the load, so a malformed value is refused without reading the file.
            options->balance.check();
            const Profile profile = load(options->file, options->threads);
            const Query selection = options->balance.selection(profile);
            const BalanceReport report = frontend::balance_profile(
                profile, selection, options->balance.limits(), options->threads);
            if (options->format == "json") {
              out << balance_json(selection, report).dump(2) << '\n';
            } else if (options->format == "csv") {
              print_balance_csv(out, report);
            } else if (options->format == "markdown") {
              print_balance_markdown(out, source_name(options->file), selection, report);
            } else {
              // Only "table" gets here, as the option's check admits no other word.
              print_balance_table(out, source_name(options->file), selection, report);
            }
          }};
}

}  // namespace norv_profile::cli
