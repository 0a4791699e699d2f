/*
 * Registers the query options on a subcommand and turns their parsed values into a Query.
 * Registration stores an option pointer where given and left out must be told apart, and ask()
 * later reads the counts beside the bound fields. check() and query() both run through ask(), so
 * the options are judged alike before and after loading; only query() has profiles with which to
 * shorten long number lists. add_to() or add_selection_to() has to come first, as the pointers of
 * the filters and the window are followed without a null test.
 */
#include "query_options.hpp"

#include <limits>
#include <string>
#include <vector>

#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/frontend/option_words.hpp>
#include <norv_profile/frontend/selection_texts.hpp>

#include "exit_error.hpp"
#include "option_values.hpp"

namespace norv_profile::cli {

void QueryOptions::add_to(CLI::App& command) {
  add(command, true);
}

void QueryOptions::add_selection_to(CLI::App& command) {
  add(command, false);
}

// Keeps no option pointers: the defaults 0 and false already mean not asked, so ask() copies both
// fields whether or not this was called.
void QueryOptions::add_listing_to(CLI::App& command) {
  command.add_option("--samples", samples_, "List the N longest selected samples")
      ->capture_default_str()
      ->check(whole_number());
  command.add_flag("--histogram", histogram_,
                   "Count each group's durations in power-of-two buckets");
}

// Without groups, the pointers for --sort-by, --metadata-key and --limit stay null, and the code
// that reads them tests for that. The parser keeps references to the fields, so this object must
// stay where it is until parsing is done.
void QueryOptions::add(CLI::App& command, bool with_groups) {
  if (with_groups) {
    command.add_option("--group-by", group_by_, "What the groups are")
        ->check(CLI::IsMember(frontend::group_by_names()))
        ->capture_default_str();
    sort_by_option_ = command
                          .add_option("--sort-by", sort_by_,
                                      "Order of the groups: figures descending, names ascending")
                          ->check(CLI::IsMember(frontend::sort_by_names()))
                          ->capture_default_str();
  }
  kind_option_ = command.add_option("--kind", kind_, "Only steps of this kind")
                     ->check(CLI::IsMember(frontend::step_kind_names()));
  kernel_option_ = command.add_option("--kernel", kernel_, "Only steps running this kernel");
  operation_option_ = command.add_option("--operation-contains", operation_contains_,
                                         "Only steps whose operation contains this text");
  tiles_option_ = command.add_option("--tiles", tiles_, "Only these physical tiles, e.g. 1,4,8-15");
  phases_option_ = command.add_option("--phases", phases_, "Only these phases, e.g. 0-3,7");
  // A vector option would otherwise take every value that follows it, the profile's name included.
  // With one value per use and all uses kept, --metadata a=1 --metadata b run.json gives two
  // filters and leaves run.json to the positional argument.
  command
      .add_option("--metadata", metadata_,
                  "Only steps with this metadata entry (NAME or NAME=VALUE); repeatable")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  if (with_groups) {
    metadata_key_option_ = command.add_option("--metadata-key", metadata_key_,
                                              "Metadata name to group by with --group-by metadata");
  }
  at_option_ =
      command.add_option("--at", at_, "Only samples running at this cycle of the common timeline")
          ->check(whole_number());
  from_option_ = command
                     .add_option("--from", from_,
                                 "Clip the samples to a window from this cycle of the common "
                                 "timeline (default 0)")
                     ->check(whole_number());
  to_option_ = command.add_option("--to", to_, "... to just before this cycle (default: the end)")
                   ->check(whole_number());
  command.add_flag("--shared-clock", shared_clock_,
                   "Keep the initial entry span that all tiles share");
  if (with_groups) {
    limit_option_ =
        command.add_option("--limit", limit_, "At most N groups")->check(whole_number());
  }
}

Query QueryOptions::check() const {
  return ask(nullptr);
}

Query QueryOptions::query(std::span<const frontend::OpenProfile> profiles) const {
  return ask(&profiles);
}

// Takes a pointer to the span so that null, nothing loaded yet, differs from an empty list of
// profiles.
Query QueryOptions::ask(const std::span<const frontend::OpenProfile>* profiles) const {
  // What the profiles hold, asked only for a list too long to expand as it is.
  const auto numbers = [&](const std::string& text, std::string_view argument,
                           std::vector<std::uint32_t> (*held)(const frontend::OpenProfile&)) {
    const frontend::NumberRanges ranges = frontend::parse_number_ranges(text, argument);
    std::vector<std::uint32_t> present;
    // For a short list the profiles are not walked and present stays empty. The numbers of several
    // profiles are appended one after the other, so a number held by two of them can appear twice.
    if (profiles != nullptr && frontend::number_count(ranges) > frontend::kNumbersExpandedAtMost) {
      for (const frontend::OpenProfile& profile : *profiles) {
        const std::vector<std::uint32_t> of_profile = held(profile);
        present.insert(present.end(), of_profile.begin(), of_profile.end());
      }
    }
    return frontend::numbers_within(ranges, present);
  };
  Query query;
  // Parsed without a count test, as both fields start with the names of a default Query's values;
  // a subcommand registered without groups gets those defaults.
  query.group_by = frontend::parse_group_by(group_by_);
  query.sort_by = frontend::parse_sort_by(sort_by_);
  if (kind_option_->count() > 0) {
    query.kind = frontend::parse_step_kind(kind_);
  }
  if (kernel_option_->count() > 0) {
    query.kernel = kernel_;
  }
  if (operation_option_->count() > 0) {
    query.operation_contains = operation_contains_;
  }
  if (tiles_option_->count() > 0) {
    query.tiles = numbers(tiles_, "tiles", frontend::physical_tiles_of);
  }
  if (phases_option_->count() > 0) {
    query.phases = numbers(phases_, "phases", frontend::phases_of);
  }
  for (const auto& filter : metadata_) {
    query.metadata.push_back(frontend::parse_metadata_filter(filter));
  }
  if (metadata_key_option_ != nullptr && metadata_key_option_->count() > 0) {
    query.metadata_key = metadata_key_;
  }
  // Presence decides, not the value: --at 0 sets an offset of 0, while leaving --at out sets none.
  if (at_option_->count() > 0) {
    query.at_offset = at_;
  }
  // One bound is enough: --from 500 alone runs up to the largest 64-bit value, --to 500 alone
  // starts at 0. --from 20 --to 20 is refused, and so is --to 0 alone, since the start is then 0
  // as well.
  if (from_option_->count() > 0 || to_option_->count() > 0) {
    // The library refuses an empty window too, but only once the file is loaded; a mistyped
    // window should not cost the load of a large profile.
    const std::uint64_t to =
        to_option_->count() > 0 ? to_ : std::numeric_limits<std::uint64_t>::max();
    if (from_ >= to) {
      usage_error("--from " + std::to_string(from_) + " is not below --to " + std::to_string(to) +
                  ": the window [" + std::to_string(from_) + ", " + std::to_string(to) +
                  ") would be empty");
    }
    query.window = TimeWindow{.from = from_, .to = to};
  }
  query.shared_clock = shared_clock_;
  if (limit_option_ != nullptr && limit_option_->count() > 0) {
    query.limit = limit_;
  }
  query.sample_limit = samples_;
  query.histogram = histogram_;
  // Handed the whole query, so it comes after the fields have been filled.
  frontend::check_metadata_key(query);
  return query;
}

}  // namespace norv_profile::cli
