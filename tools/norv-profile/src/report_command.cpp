#include <algorithm>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

#include <norv_profile/balance.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/query.hpp>

#include "commands.hpp"
#include "load.hpp"
#include "option_values.hpp"
#include "output_file.hpp"
#include "query_options.hpp"
#include "report_lanes.hpp"
#include "report_page.hpp"
#include "report_timeline.hpp"

namespace norv_profile::cli {
namespace {

struct ReportOptions {
  std::string file;
  QueryOptions query;
  std::string output;
  std::size_t threads = 0;
};

}  // namespace

Command add_report_command(CLI::App& app) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* command = app.add_subcommand(
      "report", "Write a self-contained HTML page of a query: timeline, groups and exchange");
  command->add_option("FILE", options->file, "Profile file")->required();
  options->query.add_to(*command);
  command->add_option("-o,--output", options->output, "HTML file to write")->required();
  add_threads_option(*command, options->threads);

  return {command, [options](std::ostream&) {
            options->query.check();
            // Made before the profile is loaded, so that an output that cannot be written is
            // refused at once rather than after the analyses.
            OutputFile output(options->output);
            const Profile profile = load(options->file, options->threads);
            Query query = options->query.query(std::span(&profile, 1));
            query.histogram = true;
            const QueryReport answer = frontend::query_profile(profile, query, options->threads);
            SelectedLanes lanes = profile.visit(
                [&](const auto& source) { return selected_lanes(source, query, answer); });
            // The lists `norv-profile balance` shows by default, so that the page and the command
            // agree; the sums cover every step whatever the lists keep, and the longest steps are
            // the ones worth zooming to.
            const BalanceReport balance =
                frontend::balance_profile(profile, query, BalanceLimits{}, options->threads);
            const std::vector<TileExchangeCycles> exchange =
                frontend::exchange_cycles(profile, query.tiles);
            // The common timeline as the query crops it: its window, cut at the end of the run.
            std::uint64_t from = 0;
            std::uint64_t to = answer.profile_span_cycles;
            if (query.window) {
              from = query.window->from;
              to = std::min(query.window->to, std::max(to, from + 1));
            }
            to = std::max(to, from + 1);
            const Timeline timeline =
                build_timeline(std::move(lanes.lanes), from, to, kTimelineByteBudget);
            output.write(report_html({.file = source_name(options->file),
                                      .query = query,
                                      .answer = answer,
                                      .lanes = lanes,
                                      .timeline = timeline,
                                      .balance = balance,
                                      .exchange = exchange}));
            output.commit();
          }};
}

}  // namespace norv_profile::cli
