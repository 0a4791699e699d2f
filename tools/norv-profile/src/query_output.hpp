// The answer of a query in the forms of `norv-profile query --format`, and the pieces of them
// that other answers made of group summaries (`diff`) reuse.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <norv_profile/query.hpp>

namespace norv_profile::cli {

// Every field of the result by its name; an unset point in time or window is null. The groups'
// histograms are there when the query asked for them.
[[nodiscard]] nlohmann::ordered_json query_json(const Query& query, const QueryReport& report);

// Every field of one summary by its name, with its histogram's buckets only when asked.
[[nodiscard]] nlohmann::ordered_json group_json(const GroupSummary& group, bool with_histogram);

// The profile's totals, the groups, their histograms when asked, and the listed samples as
// aligned columns.
void print_query_table(std::ostream& out, std::string_view file, const Query& query,
                       const QueryReport& report);

// The same as Markdown tables under a one-line summary, for pasting into a review.
void print_query_markdown(std::ostream& out, std::string_view file, const Query& query,
                          const QueryReport& report);

// The three tables of an answer as CSV, each a file of its own (one CSV holds one table): one row
// per group; per listed sample; per filled bucket of a group's histogram.
void print_groups_csv(std::ostream& out, const QueryReport& report);
void print_samples_csv(std::ostream& out, const QueryReport& report);
void print_histograms_csv(std::ostream& out, const QueryReport& report);

// "0.000752": cycles as milliseconds at the clock, as every table of the tool prints them.
[[nodiscard]] std::string ms_text(std::uint64_t cycles, std::uint64_t clock_hz);

// "[100, 500)", or "[100, end)" for a window open to the end.
[[nodiscard]] std::string window_text(const TimeWindow& window);

// "by kernel, sorted by phase-cycles".
[[nodiscard]] std::string groups_text(const Query& query);

// "name=value;name=value", the dimensions of a group in one CSV field.
[[nodiscard]] std::string joined(const std::map<std::string, std::string>& dimensions);

// One CSV line, each field quoted only when it has to be.
void print_csv_row(std::ostream& out, const std::vector<std::string>& cells);

}  // namespace norv_profile::cli
