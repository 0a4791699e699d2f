// What a comparison of runs asks: one query for every run and the figure its groups are ordered
// by. Registered alike on `diff` and on the server's comparisons, so that the same words ask the
// same comparison.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include <CLI/CLI.hpp>

#include <norv_profile/frontend/open_profile.hpp>
#include <norv_profile/query.hpp>

#include "diff_comparison.hpp"
#include "query_options.hpp"

namespace norv_profile::cli {

class DiffOptions {
 public:
  // Registers the query's options and --on.
  void add_to(CLI::App& command);

  // A usage error for a malformed value, before any file is read.
  void check() const;

  // The figure --on names.
  [[nodiscard]] const ComparedFigure& figure() const;

  // The answers of the query over `profiles`, the base's first, compared; `names` are the runs'
  // names as the comparison shows them. Analyses a store on `threads` threads (0: the machine's).
  [[nodiscard]] Comparison compare(std::span<const frontend::OpenProfile> profiles,
                                   std::span<const std::string> names, std::size_t threads) const;

 private:
  QueryOptions query_;
  // Work cycles by default: a kernel's work cycles are the sum of its durations, so they catch a
  // kernel slower wherever it runs; its phase cycles barely move while its spans overlap other
  // tiles' spans of it.
  std::string on_ = "work-cycles";
};

}  // namespace norv_profile::cli
