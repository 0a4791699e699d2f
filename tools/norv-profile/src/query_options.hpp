// The options that select, group and order samples, registered alike on every subcommand that
// runs a query (`query`, `diff`; `balance` takes those that select), so that the same words on
// the command line ask the same thing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <norv_profile/frontend/open_profile.hpp>
#include <norv_profile/frontend/option_words.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::cli {

class QueryOptions {
 public:
  // Registers --group-by, --sort-by, the filters, --at, --from, --to, --shared-clock and --limit.
  void add_to(CLI::App& command);
  // Registers what selects samples only: the filters, --at, --from, --to and --shared-clock.
  void add_selection_to(CLI::App& command);
  // Registers what an answer lists beside its groups: --samples and --histogram.
  void add_listing_to(CLI::App& command);

  // A malformed value (the front end's InputError) or an empty window is a usage error: checked
  // before any file is read, so that a mistyped option does not cost the load of a large profile.
  // Returns the query asked, its lists of tiles and phases not narrowed to any profile's numbers.
  Query check() const;

  // The query the parsed options ask of `profiles`. A long list of
  // tiles or phases keeps only the numbers the profiles hold (frontend::numbers_within).
  [[nodiscard]] Query query(std::span<const frontend::OpenProfile> profiles) const;

  // Whether --sort-by is on the command line, rather than its default.
  [[nodiscard]] bool sort_by_given() const {
    return sort_by_option_ != nullptr && sort_by_option_->count() > 0;
  }

 private:
  void add(CLI::App& command, bool with_groups);

  // `profiles` null: the options checked only, the lists not narrowed to any profile's numbers.
  [[nodiscard]] Query ask(const std::span<const frontend::OpenProfile>* profiles) const;

  std::string group_by_{frontend::group_by_name(Query{}.group_by)};
  std::string sort_by_{frontend::sort_by_name(Query{}.sort_by)};
  std::string kind_;
  std::string kernel_;
  std::string operation_contains_;
  std::string tiles_;
  std::string phases_;
  std::vector<std::string> metadata_;
  std::string metadata_key_;
  std::uint64_t at_ = 0;
  std::uint64_t from_ = 0;
  std::uint64_t to_ = 0;
  bool shared_clock_ = false;
  std::size_t limit_ = 0;
  std::size_t samples_ = 0;
  bool histogram_ = false;
  CLI::Option* sort_by_option_ = nullptr;
  CLI::Option* kind_option_ = nullptr;
  CLI::Option* kernel_option_ = nullptr;
  CLI::Option* operation_option_ = nullptr;
  CLI::Option* tiles_option_ = nullptr;
  CLI::Option* phases_option_ = nullptr;
  CLI::Option* metadata_key_option_ = nullptr;
  CLI::Option* at_option_ = nullptr;
  CLI::Option* from_option_ = nullptr;
  CLI::Option* to_option_ = nullptr;
  CLI::Option* limit_option_ = nullptr;
};

}  // namespace norv_profile::cli
