#include <memory>
#include <ostream>
#include <string>

#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/query.hpp>

#include "commands.hpp"
#include "load.hpp"
#include "option_values.hpp"
#include "query_options.hpp"
#include "query_output.hpp"

namespace norv_profile::cli {
namespace {

struct QueryCommandOptions {
  std::string file;
  QueryOptions query;
  std::size_t samples = 0;
  bool histogram = false;
  std::string format = "table";
  std::size_t threads = 0;
};

}  // namespace

Command add_query_command(CLI::App& app) {
  auto options = std::make_shared<QueryCommandOptions>();
  CLI::App* command =
      app.add_subcommand("query", "Select, group and summarise the samples of a profile");
  command->add_option("FILE", options->file, "Profile file")->required();
  options->query.add_to(*command);
  command->add_option("--samples", options->samples, "List the N longest selected samples")
      ->capture_default_str()
      ->check(whole_number());
  command->add_flag("--histogram", options->histogram,
                    "Count each group's durations in power-of-two buckets");
  command->add_option("--format", options->format, "Output format")
      ->check(CLI::IsMember({"table", "json", "csv", "markdown"}))
      ->capture_default_str();
  add_threads_option(*command, options->threads);

  return {command, [options](std::ostream& out) {
            options->query.check();
            const Profile profile = load(options->file, options->threads);
            Query query = options->query.query(std::span(&profile, 1));
            query.sample_limit = options->samples;
            query.histogram = options->histogram;
            const QueryReport answer = frontend::query_profile(profile, query, options->threads);
            if (options->format == "json") {
              out << query_json(query, answer).dump(2) << '\n';
            } else if (options->format == "csv") {
              print_query_csv(out, answer);
            } else if (options->format == "markdown") {
              print_query_markdown(out, source_name(options->file), query, answer);
            } else {
              print_query_table(out, source_name(options->file), query, answer);
            }
          }};
}

}  // namespace norv_profile::cli
