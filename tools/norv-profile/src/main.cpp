// norv-profile: answers questions about profile files from the shell. Exit status 0 on success,
// 2 on a usage or input error, 1 on an internal error, 3 when diff's gate finds a regression;
// standard output stays empty unless the command succeeds or reaches such a verdict.
#include <algorithm>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <norv_profile/frontend/version.hpp>

#include "commands.hpp"
#include "exit_error.hpp"
#include "option_values.hpp"
#include "process_memory.hpp"

namespace {

// Parses the command line and runs the one subcommand given, returning the exit status. What a
// command throws passes through to main, which turns it into a message and a status.
int run(int argc, char** argv) {
  using namespace norv_profile::cli;
  CLI::App app("Analyse profiles of the tiled processor", "norv-profile");
  app.require_subcommand(1);
  app.set_version_flag("--version",
                       "norv-profile " + std::string(norv_profile::frontend::kVersion));
  // A braced list is evaluated left to right, so the subcommands are also registered in this
  // order.
  const std::vector<Command> commands = {add_query_command(app),     add_balance_command(app),
                                         add_calibrate_command(app), add_exchange_command(app),
                                         add_synth_command(app),     add_diff_command(app),
                                         add_convert_command(app),   add_export_command(app),
                                         add_report_command(app),    add_serve_command(app)};
  // CLI11 would report a misspelt subcommand as a missing one.
  if (argc > 1 && argv[1][0] != '-' &&
      std::none_of(commands.begin(), commands.end(),
                   [&](const Command& command) { return command.app->get_name() == argv[1]; })) {
    // The names are spelled out here by hand, so a command added to the list above must be added
    // to this text too.
    std::cerr << "norv-profile: unknown subcommand \"" << argv[1]
              << "\" (expected query, balance, diff, calibrate, exchange, synth, convert, export, "
                 "report or serve)\nRun with "
                 "--help for more "
                 "information.\n";
    return 2;
  }
  try {
    // Requests for help and the version arrive as exceptions derived from ParseError, so their
    // handlers must come first; otherwise --help would end as a usage error with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "norv-profile: " << parse_error_text(error)
              << "\nRun with --help for more information.\n";
    return 2;
  }
  for (const auto& command : commands) {
    if (command.app->parsed()) {
      if (!command.lives_on) {
        take_memory_in_large_steps();
      }
      // Buffered so that a failure half-way leaves standard output empty.
      std::ostringstream out;
      try {
        command.run(out);
      } catch (const ExitError& error) {
        // A verdict such as diff's gate still prints its result before main writes the message;
        // for other failures the buffered text is dropped.
        if (error.keep_output) {
          std::cout << out.str() << std::flush;
        }
        throw;
      }
      std::cout << out.str() << std::flush;
      // The flush above brings a failed write, as on a full disk, into the stream's state, so lost
      // output ends with 1 instead of 0.
      return std::cout ? 0 : 1;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // ExitError has no base class, so the std::exception handler would miss it; bad_alloc does
    // derive from std::exception and must be caught before it.
    return run(argc, argv);
  } catch (const norv_profile::cli::ExitError& error) {
    std::cerr << "norv-profile: " << error.message << '\n';
    return error.status;
  } catch (const norv_profile::frontend::InputError& error) {
    // An argument "group_by" is reported as --group-by, with status 2.
    const auto exit = norv_profile::cli::usage_error_of(error);
    std::cerr << "norv-profile: " << exit.message << '\n';
    return exit.status;
  } catch (const std::bad_alloc&) {
    std::cerr << "norv-profile: out of memory\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "norv-profile: internal error: " << error.what() << '\n';
    return 1;
  }
}
