#include "diff_options.hpp"

#include <optional>
#include <vector>

#include <norv_profile/frontend/analyses.hpp>

#include "common/thread_pool.hpp"
#include "exit_error.hpp"

namespace norv_profile::cli {

void DiffOptions::add_to(CLI::App& command) {
  query_.add_to(command);
  // In a comparison the default order follows --on, not the query's default.
  command.get_option("--sort-by")
      ->description(
          "Order the groups by the change of this figure instead of --on's (name: by name)")
      ->default_str("");
  command
      .add_option("--on", on_,
                  "Figure that --fail-above watches and the groups are ordered by. Work cycles by "
                  "default: the sum of a group's durations, they rise with a kernel slower "
                  "wherever it runs, while its phase cycles hide the rise where its spans "
                  "overlap on other tiles")
      ->check(
          CLI::IsMember({"phase-cycles", "work-cycles", "mean", "p50", "p95", "p99", "maximum"}))
      ->capture_default_str();
}

void DiffOptions::check() const {
  query_.check();
}

const ComparedFigure& DiffOptions::figure() const {
  if (const ComparedFigure* figure = find_compared_figure(on_)) {
    return *figure;
  }
  usage_error("--on: unknown figure \"" + on_ + "\"");
}

Comparison DiffOptions::compare(std::span<const frontend::OpenProfile> profiles,
                                std::span<const std::string> names, std::size_t threads) const {
  Query query = query_.query(profiles);
  // Both answers are compared whole, or a group cut from one side only would read as added or
  // removed; the limit cuts the shown rows instead.
  const std::optional<std::size_t> limit = query.limit;
  query.limit.reset();
  const ComparedFigure& gated = figure();
  std::vector<QueryReport> answers(profiles.size());
  detail::for_each_job(profiles.size(), detail::threads_or_machine(0),
                       [&](std::size_t i, std::size_t /*worker*/) {
                         answers[i] = frontend::query_profile(profiles[i], query, threads);
                       });
  // The rows a gate names come first, unless the order is asked for.
  const RowOrder order =
      query_.sort_by_given() ? RowOrder::sorted_by(query.sort_by) : RowOrder::gated_on(gated);
  query.limit = limit;
  return compare_answers(names, answers, query, order);
}

}  // namespace norv_profile::cli
