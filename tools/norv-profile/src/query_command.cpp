/*
 * Registers the query subcommand and returns it with the callback that runs it. The callback works
 * in a fixed order: option combinations are refused before the profile is loaded, the query is
 * then built against the loaded profile, and the answer goes to the given stream in the chosen
 * format. With CSV, the samples and histograms leave that stream for files written through
 * OutputFile, one committed before the next is opened.
 */
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/query.hpp>

#include "commands.hpp"
#include "exit_error.hpp"
#include "load.hpp"
#include "option_values.hpp"
#include "output_file.hpp"
#include "query_options.hpp"
#include "query_output.hpp"

namespace norv_profile::cli {
namespace {

struct QueryCommandOptions {
  std::string file;
  QueryOptions query;
  std::string format = "table";
  std::string samples_csv;
  std::string histogram_csv;
  std::size_t threads = 0;
};

// A CSV file holds one table: with --format csv the listed samples and the histograms, which are
// tables of their own, go to files of their own, and asking for them without one is refused.
void check_csv_files(const QueryCommandOptions& options, const Query& query,
                     const CLI::Option& samples_csv, const CLI::Option& histogram_csv) {
  const bool csv = options.format == "csv";
  // Each row ties a file option to the option that asks for its table, so both tables pass the
  // same three tests. With --format csv, --samples 5 alone fails the third; --samples-csv s.csv
  // alone fails the second, as the sample limit is still 0.
  for (const auto& [file, name, asked, asking, table] :
       {std::tuple(&samples_csv, "--samples-csv", query.sample_limit > 0, "--samples", "samples"),
        std::tuple(&histogram_csv, "--histogram-csv", query.histogram, "--histogram",
                   "histograms")}) {
    if (file->count() > 0 && !csv) {
      usage_error(std::string(name) + " writes a table beside --format csv only");
    }
    if (file->count() > 0 && !asked) {
      usage_error(std::string(name) + " needs " + asking);
    }
    if (csv && asked && file->count() == 0) {
      usage_error(std::string(asking) + " with --format csv: one CSV holds one table; write the " +
                  table + " to their own file with " + name + " FILE");
    }
  }
  if (samples_csv.count() > 0 && histogram_csv.count() > 0 &&
      options.samples_csv == options.histogram_csv) {
    usage_error("--samples-csv and --histogram-csv name the same file");
  }
}

}  // namespace

Command add_query_command(CLI::App& app) {
  // Shared because the parser writes into these fields after this function has returned; the
  // callback's copy keeps them alive until it has run.
  auto options = std::make_shared<QueryCommandOptions>();
  CLI::App* command =
      app.add_subcommand("query", "Select, group and summarise the samples of a profile");
  command->add_option("FILE", options->file, "Profile file")->required();
  options->query.add_to(*command);
  options->query.add_listing_to(*command);
  command->add_option("--format", options->format, "Output format")
      ->check(CLI::IsMember({"table", "json", "csv", "markdown"}))
      ->capture_default_str();
  CLI::Option* samples_csv =
      command->add_option("--samples-csv", options->samples_csv,
                          "With --format csv, the file to write the listed samples to as CSV");
  CLI::Option* histogram_csv =
      command->add_option("--histogram-csv", options->histogram_csv,
                          "With --format csv, the file to write the histograms to as CSV");
  add_threads_option(*command, options->threads);

  return {command, [options, samples_csv, histogram_csv](std::ostream& out) {
            check_csv_files(*options, options->query.check(), *samples_csv, *histogram_csv);
            const Profile profile = load(options->file, options->threads);
            // Built a second time now that a profile is there to narrow long tile and phase lists
            // by; the first result served the checks only.
            const Query query = options->query.query(std::span(&profile, 1));
            const QueryReport answer = frontend::query_profile(profile, query, options->threads);
            if (options->format == "json") {
              out << query_json(query, answer).dump(2) << '\n';
            } else if (options->format == "csv") {
              print_groups_csv(out, answer);
              // One after the other: the tool writes one file at a time.
              for (const auto& [file, print] : {std::pair(samples_csv, &print_samples_csv),
                                                std::pair(histogram_csv, &print_histograms_csv)}) {
                // A file given here means its table was asked for too: check_csv_files() has
                // refused the other combinations.
                if (file->count() > 0) {
                  OutputFile output(file->as<std::string>());
                  print(output.stream(), answer);
                  // The printer sees only a stream, which records a failed write in its state.
                  // Without the commit() that follows, leaving this scope would delete the
                  // temporary file and keep the old content.
                  output.give_up_if_failed();
                  output.commit();
                }
              }
            } else if (options->format == "markdown") {
              print_query_markdown(out, source_name(options->file), query, answer);
            } else {
              print_query_table(out, source_name(options->file), query, answer);
            }
          }};
}

}  // namespace norv_profile::cli
