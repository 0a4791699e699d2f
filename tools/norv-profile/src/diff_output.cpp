/*
 * Prints a finished comparison as an aligned table, Markdown, JSON or CSV, keeping the group order
 * it was given. The table and Markdown forms build the same tables from rounded cell texts and
 * differ in how they print them, while JSON and CSV take their figures without that rounding. Rows
 * are found by name through an index built per candidate, since a shown group may be missing from
 * one of them. That index holds views and pointers into the comparison, which must outlive it and
 * stay unchanged.
 */
#include "diff_output.hpp"

#include <array>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <norv_profile/frontend/option_words.hpp>

#include "query_output.hpp"
#include "text_table.hpp"

namespace norv_profile::cli {
namespace {

using Json = nlohmann::ordered_json;
using Align = TextTable::Align;
using RowsByName = std::map<std::string_view, const GroupComparison*>;

// Expects unique names within a candidate: emplace keeps the first row of a repeated name and
// drops the later ones.
RowsByName by_name(const CandidateComparison& candidate) {
  RowsByName rows;
  for (const auto& row : candidate.rows) {
    rows.emplace(row.name, &row);
  }
  return rows;
}

// Null when this candidate has no row for the group, which can happen once there are several
// candidates.
const GroupComparison* find(const RowsByName& rows, std::string_view name) {
  const auto found = rows.find(name);
  return found == rows.end() ? nullptr : found->second;
}

// The base is tested first, so a row with neither side would read "added". The words are literals,
// so the returned view does not depend on the row.
std::string_view status(const GroupComparison& row) {
  return !row.base ? "added" : !row.candidate ? "removed" : "both";
}

// Counts print whole; a mean with one decimal.
std::string value_text(double value, bool whole) {
  return whole ? fixed(value, 0) : fixed(value, 1);
}

// The sign is decided on the unrounded value: a mean that rose by 0.04 prints "+0.0", while no
// change at all prints "0.0". A count that rose by 12 prints "+12".
std::string change_text(double absolute, bool whole) {
  if (absolute == 0.0) {
    return whole ? "0" : "0.0";
  }
  return (absolute > 0 ? "+" : "") + value_text(absolute, whole);
}

// A relative change means something only between two present groups with a base above 0.
std::string relative_text(const GroupComparison& row, const FigureChange& change) {
  return row.base && row.candidate && change.relative ? percent_text(*change.relative) : "-";
}

// A dash keeps a group absent from the base apart from one whose figure there is 0.
std::string base_text(const GroupComparison& row, const FigureChange& change, bool whole) {
  return row.base ? value_text(change.base, whole) : "-";
}

std::string candidate_text(const GroupComparison& row, const FigureChange& change, bool whole) {
  return row.candidate ? value_text(change.candidate, whole) : "-";
}

// The wide layout for exactly one candidate. The 15 cells of a row are matched to the columns by
// position, so a new column needs its cell at the same place in add_row.
TextTable single_candidate_table(const Comparison& comparison) {
  TextTable table({{"group", Align::Left},
                   {"status", Align::Left},
                   {"base phase", Align::Right},
                   {"cand phase", Align::Right},
                   {"phase +/-", Align::Right},
                   {"phase %", Align::Right},
                   {"work %", Align::Right},
                   {"samples +/-", Align::Right},
                   {"base mean", Align::Right},
                   {"cand mean", Align::Right},
                   {"mean %", Align::Right},
                   {"p50 %", Align::Right},
                   {"p95 %", Align::Right},
                   {"p99 %", Align::Right},
                   {"max %", Align::Right}});
  const RowsByName rows = by_name(comparison.candidates.front());
  for (const auto& name : comparison.shown) {
    // Dereferenced unchecked: with a single candidate, `shown` was drawn from that candidate's own
    // rows, so the name is found.
    const GroupComparison& row = *find(rows, name);
    // Blank for a group present in both runs, which leaves just the added and removed ones marked.
    const std::string_view shown_status = status(row) == "both" ? "" : status(row);
    table.add_row(
        {row.name, std::string(shown_status), base_text(row, row.phase_cycles, true),
         candidate_text(row, row.phase_cycles, true), change_text(row.phase_cycles.absolute, true),
         relative_text(row, row.phase_cycles), relative_text(row, row.work_cycles),
         change_text(row.sample_count.absolute, true), base_text(row, row.mean_cycles, false),
         candidate_text(row, row.mean_cycles, false), relative_text(row, row.mean_cycles),
         relative_text(row, row.p50_cycles), relative_text(row, row.p95_cycles),
         relative_text(row, row.p99_cycles), relative_text(row, row.maximum_cycles)});
  }
  return table;
}

// Per candidate: its phase cycles and mean and their changes against the base, where a group
// absent from one side reads "added" or "removed" in place of a change.
TextTable several_candidates_table(const Comparison& comparison) {
  std::vector<TextTable::Column> columns = {
      {"group", Align::Left}, {"base phase", Align::Right}, {"base mean", Align::Right}};
  std::vector<RowsByName> rows;
  for (std::size_t c = 0; c < comparison.candidates.size(); ++c) {
    // Numbered from 1, as candidate_label does in the header, so "#2 mean %" belongs to "candidate
    // #2". Two candidates give 3 + 2 * 4 = 11 columns.
    const std::string label = "#" + std::to_string(c + 1) + " ";
    for (const char* title : {"phase", "phase %", "mean", "mean %"}) {
      columns.push_back({label + title, Align::Right});
    }
    rows.push_back(by_name(comparison.candidates[c]));
  }
  TextTable table(std::move(columns));
  for (const auto& name : comparison.shown) {
    // The two dashes stand for the base's phase cycles and mean, and remain when the group is not
    // in the base.
    std::vector<std::string> cells = {name, "-", "-"};
    for (const auto& candidate_rows : rows) {
      const GroupComparison* row = find(candidate_rows, name);
      if (row && row->base) {
        // All candidates are compared with the same base, so a later candidate writes the same two
        // figures again.
        cells[1] = value_text(row->phase_cycles.base, true);
        cells[2] = value_text(row->mean_cycles.base, false);
      }
      // A null row means that neither the base nor this candidate has the group, and another
      // candidate brought it into `shown`; a row without a candidate side was removed. Each branch
      // must append exactly four cells, or the following candidates' figures would shift into the
      // wrong columns.
      if (!row || !row->candidate) {
        const std::string_view absent = row ? "removed" : "-";
        cells.insert(cells.end(), {"-", std::string(absent), "-", std::string(absent)});
      } else if (!row->base) {
        cells.insert(cells.end(), {candidate_text(*row, row->phase_cycles, true), "added",
                                   candidate_text(*row, row->mean_cycles, false), "added"});
      } else {
        cells.insert(
            cells.end(),
            {candidate_text(*row, row->phase_cycles, true), relative_text(*row, row->phase_cycles),
             candidate_text(*row, row->mean_cycles, false), relative_text(*row, row->mean_cycles)});
      }
    }
    table.add_row(std::move(cells));
  }
  return table;
}

TextTable rows_table(const Comparison& comparison) {
  return comparison.candidates.size() == 1 ? single_candidate_table(comparison)
                                           : several_candidates_table(comparison);
}

// "3 in both, 1 added, 0 removed".
std::string tally(const CandidateComparison& candidate) {
  // Counts the candidate's uncut rows, so with a limit the three numbers can add up to more than
  // the groups printed. Indexing the map gives 0 for a status that did not occur.
  std::map<std::string_view, std::size_t> counts;
  for (const auto& row : candidate.rows) {
    ++counts[status(row)];
  }
  return std::to_string(counts["both"]) + " in both, " + std::to_string(counts["added"]) +
         " added, " + std::to_string(counts["removed"]) + " removed";
}

// `c` counts from 0 and the label from 1.
std::string candidate_label(const Comparison& comparison, std::size_t c) {
  return comparison.candidates.size() == 1 ? "candidate" : "candidate #" + std::to_string(c + 1);
}

// Tests the change pointer and not the option word, because an order by name carries a word too.
std::string order_text(const Comparison& comparison) {
  return "by " + std::string(frontend::group_by_name(comparison.query.group_by)) +
         (comparison.order.change
              ? ", sorted by the change of " + std::string(comparison.order.option)
              : std::string(", sorted by name"));
}

// The figures of the whole run, as named in JSON and CSV and as shown in the tables.
struct RunFigure {
  std::string_view field;
  std::string_view title;
  // A member pointer, so that one loop can read the same figure from each candidate's run.
  FigureChange RunComparison::*change;
};

// Drives the run table, the "runs" of the JSON and the first CSV block together: an entry added
// here shows up in all three, and the array size must grow with it.
constexpr std::array<RunFigure, 2> kRunFigures = {{
    {"profile_span_cycles", "span cycles", &RunComparison::profile_span_cycles},
    {"work_cycles", "work cycles", &RunComparison::work_cycles},
}};

// A row per figure of the whole run: base and candidate, change and relative change; with several
// candidates, a block of those three columns per candidate.
TextTable run_table(const Comparison& comparison) {
  const bool single = comparison.candidates.size() == 1;
  std::vector<TextTable::Column> columns = {{"whole run", Align::Left}, {"base", Align::Right}};
  for (std::size_t c = 0; c < comparison.candidates.size(); ++c) {
    const std::string label = single ? "" : "#" + std::to_string(c + 1) + " ";
    // One candidate gives the headings "candidate", "+/-" and "%"; two give "#1", "#1 +/-", "#1
    // %", "#2" and so on.
    columns.push_back({single ? "candidate" : "#" + std::to_string(c + 1), Align::Right});
    columns.push_back({label + "+/-", Align::Right});
    columns.push_back({label + "%", Align::Right});
  }
  TextTable table(std::move(columns));
  for (const auto& figure : kRunFigures) {
    std::vector<std::string> cells = {std::string(figure.title), "-"};
    for (const auto& candidate : comparison.candidates) {
      const FigureChange& change = candidate.run.*figure.change;
      // Written again for each candidate with the same value, as they share the base.
      cells[1] = value_text(change.base, true);
      cells.insert(cells.end(),
                   {value_text(change.candidate, true), change_text(change.absolute, true),
                    change.relative ? percent_text(*change.relative) : "-"});
    }
    table.add_row(std::move(cells));
  }
  return table;
}

// "relative" stays in the object as null when there is no ratio, so each change has the same four
// keys. Both arms are wrapped in Json because the conditional needs one common type.
Json figure_json(const FigureChange& change) {
  return {{"base", change.base},
          {"candidate", change.candidate},
          {"absolute", change.absolute},
          {"relative", change.relative ? Json(*change.relative) : Json(nullptr)}};
}

Json row_json(const GroupComparison& row) {
  // Keyed by the figures' field names, the same words that begin the CSV column names.
  Json changes = Json::object();
  for (const auto& figure : kComparedFigures) {
    changes[std::string(figure.field)] = figure_json(row.*figure.change);
  }
  return {{"name", row.name},
          {"dimensions", Json(row.dimensions)},
          {"status", status(row)},
          {"base", row.base ? group_json(*row.base, false) : Json(nullptr)},
          {"candidate", row.candidate ? group_json(*row.candidate, false) : Json(nullptr)},
          {"changes", std::move(changes)}};
}

// Appends four cells in the order of the suffixes _base, _candidate, _absolute and _relative in
// the CSV headers. A missing ratio becomes an empty cell, not the dash of the tables, so that its
// column still exists.
void append_change_cells(std::vector<std::string>& cells, const FigureChange& change) {
  cells.push_back(shortest(change.base));
  cells.push_back(shortest(change.candidate));
  cells.push_back(shortest(change.absolute));
  cells.push_back(change.relative ? shortest(*change.relative) : "");
}

// The shown groups of one candidate, in the shown order; a group the candidate's comparison lacks
// (present only in another candidate) is left out.
template <typename Visit>
void for_each_shown(const Comparison& comparison, const CandidateComparison& candidate,
                    const Visit& visit) {
  // Walking `shown` and not the candidate's rows is what applies the query's limit to JSON and
  // CSV.
  const RowsByName rows = by_name(candidate);
  for (const auto& name : comparison.shown) {
    if (const GroupComparison* row = find(rows, name)) {
      visit(*row);
    }
  }
}

}  // namespace

Json comparison_json(const Comparison& comparison) {
  Json candidates = Json::array();
  for (const auto& candidate : comparison.candidates) {
    Json groups = Json::array();
    for_each_shown(comparison, candidate,
                   [&](const GroupComparison& row) { groups.push_back(row_json(row)); });
    candidates.push_back({{"file", candidate.file}, {"groups", std::move(groups)}});
  }
  const Query& query = comparison.query;
  // Stays null when the query has no window, so the key is present either way.
  Json window = nullptr;
  if (query.window) {
    window = {{"from", query.window->from}, {"to", query.window->to}};
  }
  Json runs = Json::array();
  for (const auto& candidate : comparison.candidates) {
    // The inner braces form a key and value pair, which makes this an object that the figures
    // below can be added to by name.
    Json run = {{"file", candidate.file}};
    for (const auto& figure : kRunFigures) {
      run[std::string(figure.field)] = figure_json(candidate.run.*figure.change);
    }
    runs.push_back(std::move(run));
  }
  // "sort_by" is the word of the order actually used. It can differ from the query's own sort_by,
  // for instance "p95" when the watched figure set the order.
  return {{"base", comparison.base_file},
          {"group_by", frontend::group_by_name(query.group_by)},
          {"sort_by", comparison.order.option},
          {"at_offset", query.at_offset ? Json(*query.at_offset) : Json(nullptr)},
          {"window", std::move(window)},
          {"runs", std::move(runs)},
          {"candidates", std::move(candidates)}};
}

void print_comparison_table(std::ostream& out, const Comparison& comparison) {
  // Two untitled columns, used to line up the labels with their values.
  TextTable header({{"", Align::Left}, {"", Align::Left}});
  header.add_row({"base", comparison.base_file});
  for (std::size_t c = 0; c < comparison.candidates.size(); ++c) {
    const auto& candidate = comparison.candidates[c];
    header.add_row(
        {candidate_label(comparison, c), candidate.file + " (" + tally(candidate) + ")"});
  }
  if (comparison.query.at_offset) {
    header.add_row({"at", "cycle " + std::to_string(*comparison.query.at_offset)});
  }
  if (comparison.query.window) {
    header.add_row({"window", window_text(*comparison.query.window) + ", samples clipped to it"});
  }
  std::string groups = order_text(comparison);
  // With 40 groups and a limit of 10 the line ends in ", the first 10 of 40"; nothing is added
  // when all groups are shown.
  if (comparison.shown.size() < comparison.group_count) {
    groups += ", the first " + std::to_string(comparison.shown.size()) + " of " +
              std::to_string(comparison.group_count);
  }
  header.add_row({"groups", groups});
  header.print(out, false);
  out << '\n';
  run_table(comparison).print(out);
  out << '\n';
  // Tests the count before the cut, since `shown` would also be empty under a limit of 0 although
  // groups matched.
  if (comparison.group_count == 0) {
    out << "no sample matched in any profile\n";
  } else {
    rows_table(comparison).print(out);
  }
}

// Writes the header facts as one sentence, piece by piece, with optional parts bringing their own
// leading comma.
void print_comparison_markdown(std::ostream& out, const Comparison& comparison) {
  out << "Base **" << markdown_text(comparison.base_file) << "**";
  for (std::size_t c = 0; c < comparison.candidates.size(); ++c) {
    const auto& candidate = comparison.candidates[c];
    out << ", " << candidate_label(comparison, c) << " **" << markdown_text(candidate.file)
        << "** (" << tally(candidate) << ")";
  }
  if (comparison.query.at_offset) {
    out << ", at cycle " << *comparison.query.at_offset;
  }
  if (comparison.query.window) {
    out << ", window " << markdown_text(window_text(*comparison.query.window));
  }
  out << "; groups " << order_text(comparison);
  if (comparison.shown.size() < comparison.group_count) {
    out << ", the first " << comparison.shown.size() << " of " << comparison.group_count;
  }
  // The blank line ends the paragraph; without it Markdown could take the table's first line as
  // part of the sentence.
  out << ".\n\n";
  run_table(comparison).print_markdown(out);
  out << '\n';
  if (comparison.group_count == 0) {
    out << "No sample matched in any profile.\n";
  } else {
    rows_table(comparison).print_markdown(out);
  }
}

// Writes two CSV tables with a blank line between them: first a row per candidate for the whole
// run, then a row per candidate and shown group. Their widths differ, 1 + 2 * 4 = 9 columns
// against 4 + 8 * 4 = 36, so a reader has to split at the blank line.
void print_comparison_csv(std::ostream& out, const Comparison& comparison) {
  std::vector<std::string> run_header = {"candidate"};
  for (const auto& figure : kRunFigures) {
    // The order of these suffixes must match the cells that append_change_cells pushes; the second
    // header below repeats the same list.
    for (const char* part : {"_base", "_candidate", "_absolute", "_relative"}) {
      run_header.push_back(std::string(figure.field) + part);
    }
  }
  print_csv_row(out, run_header);
  for (const auto& candidate : comparison.candidates) {
    std::vector<std::string> cells = {candidate.file};
    for (const auto& figure : kRunFigures) {
      append_change_cells(cells, candidate.run.*figure.change);
    }
    print_csv_row(out, cells);
  }
  out << '\n';

  std::vector<std::string> header = {"candidate", "name", "dimensions", "status"};
  for (const auto& figure : kComparedFigures) {
    for (const char* part : {"_base", "_candidate", "_absolute", "_relative"}) {
      header.push_back(std::string(figure.field) + part);
    }
  }
  print_csv_row(out, header);
  for (const auto& candidate : comparison.candidates) {
    // Groups missing from a candidate get no row here, so candidates can have different numbers of
    // rows.
    for_each_shown(comparison, candidate, [&](const GroupComparison& row) {
      std::vector<std::string> cells = {candidate.file, row.name, joined(row.dimensions),
                                        std::string(status(row))};
      for (const auto& figure : kComparedFigures) {
        append_change_cells(cells, row.*figure.change);
      }
      print_csv_row(out, cells);
    });
  }
}

}  // namespace norv_profile::cli
