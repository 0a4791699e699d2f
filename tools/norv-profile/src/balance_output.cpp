/*
 * Renders a balance report as aligned text, Markdown, JSON or CSV. Text and Markdown each write
 * their own summary and then share the table builders through print_lists, while JSON carries the
 * totals and the lists as unformatted values and CSV carries the steps alone. The report is only
 * read, and its clock rate turns cycles into the milliseconds shown beside them. The lost share
 * comes from one function, so the summaries that give it agree.
 */
#include "balance_output.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "query_output.hpp"
#include "text_table.hpp"

namespace norv_profile::cli {
namespace {

using Json = nlohmann::ordered_json;
using Align = TextTable::Align;

// A step without a critical kernel shows a dash in the tables; JSON writes null for it and CSV an
// empty field.
std::string kernel_text(const std::optional<std::string>& kernel) {
  return kernel ? *kernel : std::string("-");
}

// Rows keep the order of the report; nothing is sorted here. Milliseconds are derived from the
// excess cycles and the report's clock, so they appear only in the printed tables and not in JSON.
TextTable kernels_table(const BalanceReport& report) {
  TextTable table({{"kernel", Align::Left},
                   {"steps set", Align::Right},
                   {"excess cycles", Align::Right},
                   {"excess ms", Align::Right},
                   {"lost tile cycles", Align::Right}});
  for (const KernelBalance& kernel : report.kernels) {
    table.add_row(
        {kernel.kernel, std::to_string(kernel.critical_steps), std::to_string(kernel.excess_cycles),
         ms_text(kernel.excess_cycles, report.clock_hz), std::to_string(kernel.lost_tile_cycles)});
  }
  return table;
}

TextTable tiles_table(const BalanceReport& report) {
  TextTable table({{"tile", Align::Right},
                   {"steps set", Align::Right},
                   {"excess cycles", Align::Right},
                   {"excess ms", Align::Right}});
  for (const TileBalance& tile : report.tiles) {
    table.add_row({std::to_string(tile.physical_tile), std::to_string(tile.critical_steps),
                   std::to_string(tile.excess_cycles),
                   ms_text(tile.excess_cycles, report.clock_hz)});
  }
  return table;
}

// Cells match the headings by position alone, so a column added or moved must change in both
// lists. The mean is cut to one decimal here, while JSON passes the number itself.
TextTable steps_table(const BalanceReport& report) {
  TextTable table({{"phase", Align::Right},
                   {"epoch", Align::Right},
                   {"tiles", Align::Right},
                   {"first offset", Align::Right},
                   {"span cycles", Align::Right},
                   {"span ms", Align::Right},
                   {"critical tile", Align::Right},
                   {"busy", Align::Right},
                   {"next busiest", Align::Right},
                   {"mean busy", Align::Right},
                   {"waiting", Align::Right},
                   {"lost tile cycles", Align::Right},
                   {"kernel", Align::Left}});
  for (const StepBalance& step : report.steps) {
    table.add_row({std::to_string(step.phase), std::to_string(step.epoch),
                   std::to_string(step.tile_count), std::to_string(step.first_offset),
                   std::to_string(step.span_cycles), ms_text(step.span_cycles, report.clock_hz),
                   std::to_string(step.critical_tile), std::to_string(step.critical_busy_cycles),
                   std::to_string(step.second_busy_cycles), fixed(step.mean_busy_cycles, 1),
                   std::to_string(step.waiting_cycles), std::to_string(step.lost_tile_cycles),
                   kernel_text(step.critical_kernel)});
  }
  return table;
}

// The three lists, each after its caption; a list cut to nothing is left out.
void print_lists(std::ostream& out, const BalanceReport& report, bool markdown) {
  // The caption is taken by value because the Markdown branch capitalises its first letter in
  // place; it must not be empty.
  const auto print = [&](std::string caption, const TextTable& table) {
    if (table.empty()) {
      return;
    }
    if (markdown) {
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF, which a plain char may hold.
      caption[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(caption[0])));
      out << '\n' << caption << ":\n\n";
      table.print_markdown(out);
    } else {
      out << '\n' << caption << '\n';
      table.print(out);
    }
  };
  // The total number of steps decides, not the length of the lists: limits can shorten those even
  // though samples did match.
  if (report.step_count == 0) {
    out << (markdown ? "No sample matched.\n" : "no sample matched\n");
    return;
  }
  print("kernels that set steps", kernels_table(report));
  print("tiles that set steps", tiles_table(report));
  print("longest steps", steps_table(report));
}

// Takes a fraction, not a percentage: 0.125 becomes "12.5%".
std::string percent(double fraction) {
  return fixed(100.0 * fraction, 1) + "%";
}

}  // namespace

// Lost tile cycles as a fraction of busy plus lost; waiting cycles do not enter. With 300 busy and
// 100 lost it is 100 / 400 = 0.25. Both counts become doubles before the addition, so the sum
// cannot wrap as integers could, and a report with neither gives 0 instead of the NaN of 0 / 0.
double lost_share(const BalanceReport& report) {
  const double all =
      static_cast<double>(report.busy_cycles) + static_cast<double>(report.lost_tile_cycles);
  return all == 0.0 ? 0.0 : static_cast<double>(report.lost_tile_cycles) / all;
}

// Json is the ordered variant, so keys come out in the order written here, and moving a line
// changes the output.
Json balance_json(const Query& selection, const BalanceReport& report) {
  // Starts as an explicit array because a default Json is null: a report without steps then gives
  // [] and not null. The same holds for the two lists below.
  Json steps = Json::array();
  for (const StepBalance& step : report.steps) {
    // A braced list whose elements are all pairs led by a string becomes a JSON object, so each
    // push adds one object per step.
    steps.push_back({
        {"phase", step.phase},
        {"epoch", step.epoch},
        {"tile_count", step.tile_count},
        {"first_offset", step.first_offset},
        {"span_cycles", step.span_cycles},
        {"critical_tile", step.critical_tile},
        {"critical_busy_cycles", step.critical_busy_cycles},
        {"second_busy_cycles", step.second_busy_cycles},
        {"mean_busy_cycles", step.mean_busy_cycles},
        {"waiting_cycles", step.waiting_cycles},
        {"lost_tile_cycles", step.lost_tile_cycles},
        {"critical_kernel", step.critical_kernel ? Json(*step.critical_kernel) : Json(nullptr)},
    });
  }
  Json kernels = Json::array();
  for (const KernelBalance& kernel : report.kernels) {
    kernels.push_back({{"kernel", kernel.kernel},
                       {"critical_steps", kernel.critical_steps},
                       {"excess_cycles", kernel.excess_cycles},
                       {"lost_tile_cycles", kernel.lost_tile_cycles}});
  }
  Json tiles = Json::array();
  for (const TileBalance& tile : report.tiles) {
    tiles.push_back({{"physical_tile", tile.physical_tile},
                     {"critical_steps", tile.critical_steps},
                     {"excess_cycles", tile.excess_cycles}});
  }
  // Stays null when no window was selected, so the key is present in either case, as with
  // at_offset.
  Json window = nullptr;
  if (selection.window) {
    window = {{"from", selection.window->from}, {"to", selection.window->to}};
  }
  // The lists are complete by now and are moved in to spare a copy. lost_share goes out as the
  // bare fraction, 0.25 where the text forms print 25.0%.
  return {
      {"clock_hz", report.clock_hz},
      {"at_offset", selection.at_offset ? Json(*selection.at_offset) : Json(nullptr)},
      {"window", std::move(window)},
      {"step_count", report.step_count},
      {"span_cycles", report.span_cycles},
      {"busy_cycles", report.busy_cycles},
      {"waiting_cycles", report.waiting_cycles},
      {"lost_tile_cycles", report.lost_tile_cycles},
      {"lost_share", lost_share(report)},
      {"excess_cycles", report.excess_cycles},
      {"steps", std::move(steps)},
      {"kernels", std::move(kernels)},
      {"tiles", std::move(tiles)},
  };
}

void print_balance_table(std::ostream& out, std::string_view file, const Query& selection,
                         const BalanceReport& report) {
  // Gives a count with its unit and the same count in milliseconds. For tile cycles, which add up
  // over tiles, the milliseconds are tile time and can exceed the time the run took.
  const auto cycles = [&](std::uint64_t count, std::string_view unit) {
    return std::to_string(count) + " " + std::string(unit) + ", " +
           ms_text(count, report.clock_hz) + " ms";
  };
  TextTable header({{"", Align::Left}, {"", Align::Left}});
  header.add_row({"profile", std::string(file)});
  header.add_row({"clock", std::to_string(report.clock_hz) + " Hz"});
  // The rows for an offset and a window appear only when the query set them, so the header shows
  // what narrowed the figures below.
  if (selection.at_offset) {
    header.add_row({"at", "cycle " + std::to_string(*selection.at_offset)});
  }
  if (selection.window) {
    header.add_row({"window", window_text(*selection.window) + ", samples clipped to it"});
  }
  header.add_row({"steps", std::to_string(report.step_count) + ", spanning " +
                               cycles(report.span_cycles, "cycles") + " in all"});
  header.add_row({"busy", cycles(report.busy_cycles, "tile cycles")});
  header.add_row({"waiting", cycles(report.waiting_cycles, "tile cycles")});
  header.add_row({"lost", cycles(report.lost_tile_cycles, "tile cycles") + ": " +
                              percent(lost_share(report)) + " of busy + lost"});
  header.add_row({"excess", cycles(report.excess_cycles, "cycles") +
                                ": critical tiles over the next busiest"});
  header.print(out, false);
  print_lists(out, report, false);
}

// The summary is one sentence built up in pieces, with the offset and window clauses added only
// when set. The file name, window and percentage pass through markdown_text, while the integers
// are written directly.
void print_balance_markdown(std::ostream& out, std::string_view file, const Query& selection,
                            const BalanceReport& report) {
  out << "**" << markdown_text(file) << "**: " << report.step_count << " steps spanning "
      << report.span_cycles << " cycles (" << ms_text(report.span_cycles, report.clock_hz)
      << " ms at " << report.clock_hz << " Hz)";
  if (selection.at_offset) {
    out << ", at cycle " << *selection.at_offset;
  }
  if (selection.window) {
    out << ", window " << markdown_text(window_text(*selection.window));
  }
  out << "; busy " << report.busy_cycles << ", waiting " << report.waiting_cycles << ", lost "
      << report.lost_tile_cycles << " tile cycles (" << markdown_text(percent(lost_share(report)))
      << "); excess " << report.excess_cycles << " cycles.\n";
  // The summary ends with a single newline and each list opens with another, which makes the blank
  // line Markdown needs between paragraphs.
  print_lists(out, report, true);
}

// One row per step under a fixed heading, matched by position, so both lists must change together.
// The kernel and tile lists and the totals are not written, and a report without steps gives the
// heading alone.
void print_balance_csv(std::ostream& out, const BalanceReport& report) {
  print_csv_row(out, {"phase", "epoch", "tile_count", "first_offset", "span_cycles",
                      "critical_tile", "critical_busy_cycles", "second_busy_cycles",
                      "mean_busy_cycles", "waiting_cycles", "lost_tile_cycles", "critical_kernel"});
  for (const StepBalance& step : report.steps) {
    print_csv_row(
        out, {std::to_string(step.phase), std::to_string(step.epoch),
              std::to_string(step.tile_count), std::to_string(step.first_offset),
              std::to_string(step.span_cycles), std::to_string(step.critical_tile),
              std::to_string(step.critical_busy_cycles), std::to_string(step.second_busy_cycles),
              shortest(step.mean_busy_cycles), std::to_string(step.waiting_cycles),
              std::to_string(step.lost_tile_cycles), step.critical_kernel.value_or("")});
  }
}

}  // namespace norv_profile::cli
