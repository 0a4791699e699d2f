#include <memory>
#include <ostream>
#include <string>

#include "commands.hpp"
#include "exit_error.hpp"
#include "json_text.hpp"
#include "load.hpp"
#include "option_values.hpp"
#include "output_file.hpp"
#include "query_options.hpp"
#include "trace_export.hpp"

namespace norv_profile::cli {
namespace {

struct ExportOptions {
  std::string file;
  std::string output;
  std::string format = "trace-event";
  QueryOptions query;
  std::size_t threads = 0;
};

}  // namespace

Command add_export_command(CLI::App& app) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand(
      "export", "Write the samples a query selects as a trace for timeline viewers");
  command->add_option("FILE", options->file, "Profile file")->required();
  command->add_option("-o,--output", options->output, "File to write (- for standard output)")
      ->required();
  // --to belongs to the query's window, so the format has the name query gives it.
  command->add_option("--format", options->format, "Format to write")
      ->check(CLI::IsMember({"trace-event"}))
      ->capture_default_str();
  options->query.add_to(*command);
  add_threads_option(*command, options->threads);

  return {command, [command, options](std::ostream&) {
            // Every selected sample is exported: a cut of the groups would change nothing.
            if (command->get_option("--limit")->count() > 0) {
              usage_error(
                  "export: --limit cuts the groups of a query's table; export writes "
                  "every selected sample, so it does not take it");
            }
            options->query.check();
            refuse_same_file("export", options->file, options->output);
            // Made before the profile is loaded, so that an output that cannot be written is
            // refused at once rather than after the loading.
            OutputFile output(options->output);
            const Profile profile = load(options->file, options->threads);
            const Query query = options->query.query(std::span(&profile, 1));
            const std::string name = source_name(options->file);
            const auto write = [&](const auto& source) {
              if (source.clock_hz == 0) {
                usage_error(name + ": clock_hz is 0, so its cycles have no time to export");
              }
              // Written as it is made: a trace is several times the size of the profile, too
              // large to hold in memory.
              JsonText text([&](std::string_view bytes) { output.write(bytes); });
              export_trace_events(source, query, name, text);
              output.commit();
            };
            profile.visit(write);
          }};
}

}  // namespace norv_profile::cli
