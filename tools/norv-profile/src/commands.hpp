// The subcommands of norv-profile. Each registers its options on the application and hands back
// what to run once the command line has been parsed.
#pragma once

#include <functional>
#include <iosfwd>

#include <CLI/CLI.hpp>

namespace norv_profile::cli {

struct Command {
  CLI::App* app;
  // Writes the answer to `out`; gives up by throwing ExitError.
  std::function<void(std::ostream& out)> run;
  // Runs until interrupted, as a server does, rather than once: the allocator is then left its
  // own policy (process_memory.hpp).
  bool lives_on = false;
};

[[nodiscard]] Command add_query_command(CLI::App& app);
[[nodiscard]] Command add_balance_command(CLI::App& app);
[[nodiscard]] Command add_calibrate_command(CLI::App& app);
[[nodiscard]] Command add_exchange_command(CLI::App& app);
[[nodiscard]] Command add_synth_command(CLI::App& app);
[[nodiscard]] Command add_diff_command(CLI::App& app);
[[nodiscard]] Command add_convert_command(CLI::App& app);
[[nodiscard]] Command add_export_command(CLI::App& app);
[[nodiscard]] Command add_report_command(CLI::App& app);
[[nodiscard]] Command add_serve_command(CLI::App& app);

}  // namespace norv_profile::cli
