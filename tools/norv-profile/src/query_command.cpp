#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <norv_profile/io/kind_names.hpp>
#include <norv_profile/query.hpp>

#include "commands.hpp"
#include "load.hpp"
#include "option_values.hpp"
#include "query_output.hpp"

namespace norv_profile::cli {
namespace {

struct QueryOptions {
  std::string file;
  std::string group_by{group_by_name(Query{}.group_by)};
  std::string sort_by{sort_by_name(Query{}.sort_by)};
  std::string kind;
  std::string kernel;
  std::string operation_contains;
  std::string tiles;
  std::string phases;
  std::vector<std::string> metadata;
  std::string metadata_key;
  std::uint64_t at = 0;
  bool shared_clock = false;
  std::size_t limit = 0;
  std::size_t samples = 0;
  std::string format = "table";
  CLI::Option* kind_option = nullptr;
  CLI::Option* kernel_option = nullptr;
  CLI::Option* operation_option = nullptr;
  CLI::Option* tiles_option = nullptr;
  CLI::Option* phases_option = nullptr;
  CLI::Option* metadata_key_option = nullptr;
  CLI::Option* at_option = nullptr;
  CLI::Option* limit_option = nullptr;
};

Query query_of(const QueryOptions& options) {
  Query query;
  query.group_by = group_by_from_name(options.group_by);
  query.sort_by = sort_by_from_name(options.sort_by);
  if (options.kind_option->count() > 0) {
    query.kind = io::step_kind_from_name(options.kind);
  }
  if (options.kernel_option->count() > 0) {
    query.kernel = options.kernel;
  }
  if (options.operation_option->count() > 0) {
    query.operation_contains = options.operation_contains;
  }
  if (options.tiles_option->count() > 0) {
    query.tiles = parse_number_list("--tiles", options.tiles);
  }
  if (options.phases_option->count() > 0) {
    query.phases = parse_number_list("--phases", options.phases);
  }
  for (const auto& filter : options.metadata) {
    query.metadata.push_back(parse_metadata_filter(filter));
  }
  if (options.metadata_key_option->count() > 0) {
    query.metadata_key = options.metadata_key;
  }
  if (options.at_option->count() > 0) {
    query.at_offset = options.at;
  }
  query.shared_clock = options.shared_clock;
  if (options.limit_option->count() > 0) {
    query.limit = options.limit;
  }
  query.sample_limit = options.samples;
  return query;
}

}  // namespace

Command add_query_command(CLI::App& app) {
  auto options = std::make_shared<QueryOptions>();
  CLI::App* command =
      app.add_subcommand("query", "Select, group and summarise the samples of a profile");
  command->add_option("FILE", options->file, "Profile file")->required();
  command->add_option("--group-by", options->group_by, "What the groups are")
      ->check(CLI::IsMember(group_by_names()))
      ->capture_default_str();
  command
      ->add_option("--sort-by", options->sort_by,
                   "Order of the groups: figures descending, names ascending")
      ->check(CLI::IsMember(sort_by_names()))
      ->capture_default_str();
  options->kind_option = command->add_option("--kind", options->kind, "Only steps of this kind")
                             ->check(CLI::IsMember(step_kind_names()));
  options->kernel_option =
      command->add_option("--kernel", options->kernel, "Only steps running this kernel");
  options->operation_option =
      command->add_option("--operation-contains", options->operation_contains,
                          "Only steps whose operation contains this text");
  options->tiles_option =
      command->add_option("--tiles", options->tiles, "Only these physical tiles, e.g. 1,4,8-15");
  options->phases_option =
      command->add_option("--phases", options->phases, "Only these phases, e.g. 0-3,7");
  command
      ->add_option("--metadata", options->metadata,
                   "Only steps with this metadata entry (NAME or NAME=VALUE); repeatable")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  options->metadata_key_option =
      command->add_option("--metadata-key", options->metadata_key,
                          "Metadata name to group by with --group-by metadata");
  options->at_option = command
                           ->add_option("--at", options->at,
                                        "Only samples running at this cycle of the common timeline")
                           ->check(whole_number());
  command->add_flag("--shared-clock", options->shared_clock,
                    "Keep the initial entry span that all tiles share");
  options->limit_option =
      command->add_option("--limit", options->limit, "At most N groups")->check(whole_number());
  command->add_option("--samples", options->samples, "List the N longest selected samples")
      ->capture_default_str()
      ->check(whole_number());
  command->add_option("--format", options->format, "Output format")
      ->check(CLI::IsMember({"table", "json", "csv"}))
      ->capture_default_str();

  return {command, [options](std::ostream& out) {
            const Query query = query_of(*options);
            const ProfileReport report = load_profile(options->file);
            const QueryReport answer = norv_profile::query(report, query);
            if (options->format == "json") {
              out << query_json(answer).dump(2) << '\n';
            } else if (options->format == "csv") {
              print_query_csv(out, answer);
            } else {
              print_query_table(out, options->file, query, answer);
            }
          }};
}

}  // namespace norv_profile::cli
