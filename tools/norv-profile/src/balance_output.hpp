// The balance of steps in the forms of `norv-profile balance --format`.
#pragma once

#include <iosfwd>
#include <string_view>

#include <nlohmann/json.hpp>

#include <norv_profile/balance.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::cli {

// The lost tile cycles as a share of the steps' tile cycles had every tile of a step been busy as
// long as its critical tile (busy + lost): 1 - mean busy / critical busy over the whole run.
[[nodiscard]] double lost_share(const BalanceReport& report);

// Every field of the report by its name, the selection's point in time and window beside them.
[[nodiscard]] nlohmann::ordered_json balance_json(const Query& selection,
                                                  const BalanceReport& report);

// The summary, then the kernels and the tiles that set steps, then the longest steps, as aligned
// columns with milliseconds beside cycles.
void print_balance_table(std::ostream& out, std::string_view file, const Query& selection,
                         const BalanceReport& report);

// The same as Markdown tables under a one-line summary.
void print_balance_markdown(std::ostream& out, std::string_view file, const Query& selection,
                            const BalanceReport& report);

// One row per listed step: the one table of the report a spreadsheet wants.
void print_balance_csv(std::ostream& out, const BalanceReport& report);

}  // namespace norv_profile::cli
