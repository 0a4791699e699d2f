// The page of `norv-profile report`: one HTML file with its style, script and data inline. It only
// formats what the analyses decided (the answer, the timeline, the balance of steps, the exchange
// cycles).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <norv_profile/balance.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/query.hpp>

#include "report_lanes.hpp"
#include "report_timeline.hpp"

namespace norv_profile::cli {

struct ReportContent {
  std::string file;  // as headings name it
  const Query& query;
  const QueryReport& answer;  // with histograms
  const SelectedLanes& lanes;
  const Timeline& timeline;
  const BalanceReport& balance;  // of the query's selection
  const std::vector<TileExchangeCycles>& exchange;
};

[[nodiscard]] std::string report_html(const ReportContent& content);

// The query's options as the command line names them, those left at their defaults out, e.g.
// {"--group-by", "kernel"}, {"--tiles", "0-3,7"}.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> query_option_rows(
    const Query& query);

}  // namespace norv_profile::cli
