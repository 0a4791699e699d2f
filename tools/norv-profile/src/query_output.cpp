/*
 * Renders a finished QueryReport as JSON, aligned text, Markdown or CSV. The text and Markdown
 * writers print their own summary and then share print_query_body, which builds the same
 * TextTables for both; the CSV writers skip TextTable and send each row through print_csv_row,
 * where quoting is decided. Groups and samples come out in the order the report holds them, as
 * nothing here sorts or filters them. Histogram buckets are stored by number, and the bucket
 * helpers turn that number into a range of cycles for each form.
 */
#include "query_output.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <norv_profile/frontend/option_words.hpp>
#include <norv_profile/statistics.hpp>

#include "text_table.hpp"

namespace norv_profile::cli {
namespace {

using Json = nlohmann::ordered_json;
using Align = TextTable::Align;

// Bucket 0 holds [0, 1), bucket b > 0 holds [2^(b-1), 2^b).
std::uint64_t bucket_from(std::size_t bucket) {
  // Bucket 3 starts at 1 << 2 = 4. Bucket 0 needs its own case: bucket - 1 would wrap around, and
  // a shift by that much is undefined.
  return bucket == 0 ? 0 : std::uint64_t{1} << (bucket - 1);
}
// Exclusive end, with no special case for bucket 0, as 1 << 0 is 1. The one is 64 bits wide
// because a plain int would overflow in the higher buckets.
std::uint64_t bucket_to(std::size_t bucket) {
  return std::uint64_t{1} << bucket;
}

// "0", "1", "2-3", "4-7", ...: the durations a bucket holds, both ends included.
std::string bucket_label(std::size_t bucket) {
  // Bucket 3 spans [4, 8), so last is 7 and the label is "4-7". Buckets 0 and 1 hold a single
  // duration, so from equals last and one number is enough.
  const std::uint64_t from = bucket_from(bucket);
  const std::uint64_t last = bucket_to(bucket) - 1;
  return from == last ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(last);
}

// Empty buckets stay in with a count of 0, so an element's position in the array is its bucket
// number. "to" is exclusive here, unlike the end shown in bucket_label.
Json histogram_json(const std::vector<std::uint64_t>& histogram) {
  Json buckets = Json::array();
  for (std::size_t b = 0; b < histogram.size(); ++b) {
    buckets.push_back({{"from", bucket_from(b)}, {"to", bucket_to(b)}, {"count", histogram[b]}});
  }
  return buckets;
}

}  // namespace

Json group_json(const GroupSummary& group, bool with_histogram) {
  // ordered_json keeps the keys in the order written here, so moving a line changes the output.
  // The dimensions map becomes a nested object, {} when the group has none.
  Json json = {
      {"name", group.name},
      {"dimensions", Json(group.dimensions)},
      {"sample_count", group.sample_count},
      {"tile_count", group.tile_count},
      {"phase_count", group.phase_count},
      {"phase_cycles", group.phase_cycles},
      {"phase_ms", group.phase_ms},
      {"work_cycles", group.work_cycles},
      {"average_active_tiles", group.average_active_tiles},
      {"mean_cycles", group.mean_cycles},
      {"p50_cycles", group.p50_cycles},
      {"p95_cycles", group.p95_cycles},
      {"p99_cycles", group.p99_cycles},
      {"maximum_cycles", group.maximum_cycles},
      {"stddev_cycles", group.stddev_cycles},
      {"first_offset", group.first_offset},
      {"last_offset", group.last_offset},
  };
  // Without a histogram the key is absent, not null.
  if (with_histogram) {
    json["histogram"] = histogram_json(group.histogram);
  }
  return json;
}

namespace {

// An array of name/value objects rather than one object keyed by name, so that the entries keep
// their order and a repeated name keeps both its values.
Json metadata_json(const std::vector<MetadataEntry>& metadata) {
  Json entries = Json::array();
  for (const auto& entry : metadata) {
    entries.push_back({{"name", entry.name}, {"value", entry.value}});
  }
  return entries;
}

// nlohmann reads a list made up of [string, value] pairs as an object. Times are in cycles alone;
// a reader gets milliseconds from the clock_hz that query_json puts at the top level.
Json sample_json(const SampleRecord& sample) {
  return {
      {"physical_tile", sample.physical_tile},
      {"offset", sample.offset},
      {"duration", sample.duration},
      {"phase", sample.phase},
      {"epoch", sample.epoch},
      {"kind", sample.kind},
      {"operation", sample.operation},
      {"kernel", sample.kernel},
      {"metadata", metadata_json(sample.metadata)},
  };
}

// The separator depends on the form: a space gives "a=1 b=2" in the tables, a semicolon gives
// "a=1;b=2" in CSV.
std::string joined(const std::vector<MetadataEntry>& metadata, std::string_view separator) {
  std::string text;
  for (const auto& entry : metadata) {
    // Works as a "not the first entry" test, because an entry adds at least its "=" and so leaves
    // the text non-empty even when name and value are empty.
    if (!text.empty()) {
      text += separator;
    }
    text.append(entry.name).append("=").append(entry.value);
  }
  return text;
}

// Quoted only when it has to be, doubling inner quotes.
std::string csv_field(std::string_view text) {
  // A comma, a quote or a line break would otherwise end the field or the row early. For example,
  // a"b becomes "a""b", while plain text is returned as it is.
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

// The columns of the groups in the table and Markdown forms. The spread (p99, standard
// deviation) is left out of the table, whose columns scripts may already cut by position.
TextTable groups_table(const QueryReport& report, bool with_spread) {
  // Columns and cells are matched by position alone, so a change here needs the same change in the
  // row below. There are 15 columns without the spread and 17 with it; p99 goes in before max,
  // which moves from the 13th place to the 14th.
  std::vector<TextTable::Column> columns = {
      {"group", Align::Left},        {"samples", Align::Right},      {"tiles", Align::Right},
      {"phases", Align::Right},      {"phase cycles", Align::Right}, {"phase ms", Align::Right},
      {"work cycles", Align::Right}, {"work ms", Align::Right},      {"avg tiles", Align::Right},
      {"mean", Align::Right},        {"p50", Align::Right},          {"p95", Align::Right}};
  if (with_spread) {
    columns.push_back({"p99", Align::Right});
  }
  columns.push_back({"max", Align::Right});
  if (with_spread) {
    columns.push_back({"stddev", Align::Right});
  }
  columns.push_back({"first offset", Align::Right});
  columns.push_back({"last offset", Align::Right});
  TextTable groups(std::move(columns));
  for (const auto& group : report.groups) {
    std::vector<std::string> row = {group.name,
                                    std::to_string(group.sample_count),
                                    std::to_string(group.tile_count),
                                    std::to_string(group.phase_count),
                                    std::to_string(group.phase_cycles),
                                    fixed(group.phase_ms, 6),
                                    std::to_string(group.work_cycles),
                                    ms_text(group.work_cycles, report.clock_hz),
                                    fixed(group.average_active_tiles, 2),
                                    fixed(group.mean_cycles, 1),
                                    std::to_string(group.p50_cycles),
                                    std::to_string(group.p95_cycles)};
    // The same condition at the same place as for the columns; otherwise the figures that follow
    // would land under the wrong titles.
    if (with_spread) {
      row.push_back(std::to_string(group.p99_cycles));
    }
    row.push_back(std::to_string(group.maximum_cycles));
    if (with_spread) {
      row.push_back(fixed(group.stddev_cycles, 1));
    }
    row.push_back(std::to_string(group.first_offset));
    row.push_back(std::to_string(group.last_offset));
    groups.add_row(std::move(row));
  }
  return groups;
}

// One row per group, one column per bucket from the lowest bucket any group fills to the highest.
TextTable histogram_table(const QueryReport& report) {
  // These start values make an empty range: if no bucket is filled, first stays above end, both
  // column loops are skipped and the table has just the group names. If the groups fill buckets 2
  // and 5 between them, first is 2 and end is 6, giving the columns 2-3, 4-7, 8-15 and 16-31.
  std::size_t first = std::numeric_limits<std::size_t>::max();
  std::size_t end = 0;
  for (const auto& group : report.groups) {
    for (std::size_t b = 0; b < group.histogram.size(); ++b) {
      if (group.histogram[b] != 0) {
        first = std::min(first, b);
        end = std::max(end, b + 1);
      }
    }
  }
  std::vector<TextTable::Column> columns = {{"group", Align::Left}};
  for (std::size_t b = first; b < end; ++b) {
    columns.push_back({bucket_label(b), Align::Right});
  }
  TextTable histogram(std::move(columns));
  for (const auto& group : report.groups) {
    std::vector<std::string> row = {group.name};
    for (std::size_t b = first; b < end; ++b) {
      // Histograms may differ in length from group to group, so a bucket past the end of this one
      // counts as 0 instead of being read.
      row.push_back(std::to_string(b < group.histogram.size() ? group.histogram[b] : 0));
    }
    histogram.add_row(std::move(row));
  }
  return histogram;
}

// Adds a milliseconds column, which the JSON and CSV forms of a sample do not have, worked out
// from its duration and the report's clock.
TextTable samples_table(const QueryReport& report) {
  TextTable samples({{"tile", Align::Right},
                     {"offset", Align::Right},
                     {"cycles", Align::Right},
                     {"ms", Align::Right},
                     {"phase", Align::Right},
                     {"epoch", Align::Right},
                     {"kind", Align::Left},
                     {"operation", Align::Left},
                     {"kernel", Align::Left},
                     {"metadata", Align::Left}});
  for (const auto& sample : report.samples) {
    samples.add_row({std::to_string(sample.physical_tile), std::to_string(sample.offset),
                     std::to_string(sample.duration), ms_text(sample.duration, report.clock_hz),
                     std::to_string(sample.phase), std::to_string(sample.epoch), sample.kind,
                     sample.operation, sample.kernel, joined(sample.metadata, " ")});
  }
  return samples;
}

// The groups, their histograms when asked and the longest samples, as aligned columns or as
// Markdown, each table after a caption.
void print_query_body(std::ostream& out, const Query& query, const QueryReport& report,
                      bool markdown) {
  // Takes the caption by value because the Markdown branch changes it: "longest samples" becomes
  // "Longest samples:" followed by a blank line, which keeps the table apart from the paragraph
  // above. An empty caption prints nothing.
  const auto print = [&](std::string caption, const TextTable& table) {
    if (!caption.empty() && markdown) {
      // The cast to unsigned char is required: std::toupper is undefined for a negative char
      // value.
      caption[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(caption[0])));
      out << '\n' << caption << ":\n\n";
    } else if (!caption.empty()) {
      out << '\n' << caption << '\n';
    }
    if (markdown) {
      table.print_markdown(out);
    } else {
      table.print(out);
    }
  };
  if (report.groups.empty() && report.matched_sample_count > 0) {
    // --limit 0: samples matched, but no group is to be shown.
    out << (markdown ? "No group shown (--limit 0).\n" : "no group shown (--limit 0)\n");
  } else if (report.groups.empty()) {
    out << (markdown ? "No sample matched.\n" : "no sample matched\n");
  } else {
    // The markdown flag doubles as with_spread, so p99 and stddev show up in Markdown but not in
    // the aligned table.
    print("", groups_table(report, markdown));
    if (query.histogram) {
      print("samples by duration in cycles", histogram_table(report));
    }
  }
  // Outside the chain above, so that listed samples are printed even when `--limit 0` leaves no
  // group to show.
  if (!report.samples.empty()) {
    print("longest samples", samples_table(report));
  }
}

}  // namespace

std::string ms_text(std::uint64_t cycles, std::uint64_t clock_hz) {
  // Six decimals of a millisecond resolve one nanosecond.
  return fixed(cycles_to_ms(cycles, clock_hz), 6);
}

std::string window_text(const TimeWindow& window) {
  // The maximum is what QueryOptions::ask stores when --to is left out, so it is shown as a word
  // rather than as a 20-digit number.
  const bool to_end = window.to == std::numeric_limits<std::uint64_t>::max();
  return "[" + std::to_string(window.from) + ", " +
         (to_end ? std::string("end") : std::to_string(window.to)) + ")";
}

std::string groups_text(const Query& query) {
  return "by " + std::string(frontend::group_by_name(query.group_by)) + ", sorted by " +
         std::string(frontend::sort_by_name(query.sort_by));
}

std::string joined(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  // std::map iterates in name order, so equal dimensions give equal text, whatever order they were
  // added in.
  for (const auto& [name, value] : dimensions) {
    if (!text.empty()) {
      text += ';';
    }
    text.append(name).append("=").append(value);
  }
  return text;
}

void print_csv_row(std::ostream& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The comma goes before each cell but the first, so no row ends in one. An empty list of cells
    // gives an empty line.
    out << (i == 0 ? "" : ",") << csv_field(cells[i]);
  }
  out << '\n';
}

Json query_json(const Query& query, const QueryReport& report) {
  Json groups = Json::array();
  for (const auto& group : report.groups) {
    groups.push_back(group_json(group, query.histogram));
  }
  Json samples = Json::array();
  for (const auto& sample : report.samples) {
    samples.push_back(sample_json(sample));
  }
  // Stays null when the query has no window. A window open to the end is written with its stored
  // maximum as "to", not with the "end" of window_text.
  Json window = nullptr;
  if (query.window) {
    window = {{"from", query.window->from}, {"to", query.window->to}};
  }
  // Both branches of the at_offset choice are wrapped in Json, since a number and nullptr have no
  // common type for the conditional operator.
  return {
      {"clock_hz", report.clock_hz},
      {"tile_count", report.tile_count},
      {"sample_count", report.sample_count},
      {"matched_sample_count", report.matched_sample_count},
      {"profile_span_cycles", report.profile_span_cycles},
      {"profile_span_ms", report.profile_span_ms},
      {"at_offset", report.at_offset ? Json(*report.at_offset) : Json(nullptr)},
      {"window", std::move(window)},
      {"groups", std::move(groups)},
      {"samples", std::move(samples)},
  };
}

void print_query_table(std::ostream& out, std::string_view file, const Query& query,
                       const QueryReport& report) {
  TextTable header({{"", Align::Left}, {"", Align::Left}});
  header.add_row({"profile", std::string(file)});
  header.add_row({"clock", std::to_string(report.clock_hz) + " Hz"});
  header.add_row({"tiles", std::to_string(report.tile_count)});
  header.add_row({"samples", std::to_string(report.sample_count) + " in the profile, " +
                                 std::to_string(report.matched_sample_count) + " matched"});
  header.add_row({"span", std::to_string(report.profile_span_cycles) + " cycles, " +
                              fixed(report.profile_span_ms, 6) + " ms"});
  if (report.at_offset) {
    header.add_row({"at", "cycle " + std::to_string(*report.at_offset)});
  }
  if (query.window) {
    header.add_row({"window", window_text(*query.window) + ", samples clipped to it"});
  }
  header.add_row({"groups", groups_text(query)});
  header.print(out, false);
  out << '\n';

  print_query_body(out, query, report, false);
}

void print_query_markdown(std::ostream& out, std::string_view file, const Query& query,
                          const QueryReport& report) {
  out << "**" << markdown_text(file) << "**: " << report.matched_sample_count << " of "
      << report.sample_count << " samples matched on " << report.tile_count << " tiles, span "
      << report.profile_span_cycles << " cycles (" << fixed(report.profile_span_ms, 6) << " ms at "
      << report.clock_hz << " Hz)";
  if (report.at_offset) {
    out << ", at cycle " << *report.at_offset;
  }
  if (query.window) {
    // Sent through markdown_text like the file name, because the window's opening bracket is a
    // character with a meaning in Markdown.
    out << ", window " << markdown_text(window_text(*query.window));
  }
  // The blank line ends the summary paragraph, so that the groups table starts a block of its own.
  out << "; groups " << groups_text(query) << ".\n\n";

  print_query_body(out, query, report, true);
}

void print_groups_csv(std::ostream& out, const QueryReport& report) {
  // The titles must follow the order of the cells below. They are written even when the report has
  // no group, which leaves a CSV with a header and no rows. Like the aligned table, this form has
  // no p99 or stddev.
  print_csv_row(out,
                {"name", "dimensions", "sample_count", "tile_count", "phase_count", "phase_cycles",
                 "phase_ms", "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles",
                 "p95_cycles", "maximum_cycles", "first_offset", "last_offset"});
  for (const auto& group : report.groups) {
    print_csv_row(out, {group.name, joined(group.dimensions), std::to_string(group.sample_count),
                        std::to_string(group.tile_count), std::to_string(group.phase_count),
                        std::to_string(group.phase_cycles), shortest(group.phase_ms),
                        std::to_string(group.work_cycles), shortest(group.average_active_tiles),
                        shortest(group.mean_cycles), std::to_string(group.p50_cycles),
                        std::to_string(group.p95_cycles), std::to_string(group.maximum_cycles),
                        std::to_string(group.first_offset), std::to_string(group.last_offset)});
  }
}

void print_samples_csv(std::ostream& out, const QueryReport& report) {
  print_csv_row(out, {"physical_tile", "offset", "duration", "phase", "epoch", "kind", "operation",
                      "kernel", "metadata"});
  for (const auto& sample : report.samples) {
    // Durations stay in cycles. The metadata entries share one field, which csv_field quotes if a
    // name or value brings in a comma, quote or line break.
    print_csv_row(out, {std::to_string(sample.physical_tile), std::to_string(sample.offset),
                        std::to_string(sample.duration), std::to_string(sample.phase),
                        std::to_string(sample.epoch), sample.kind, sample.operation, sample.kernel,
                        joined(sample.metadata, ";")});
  }
}

void print_histograms_csv(std::ostream& out, const QueryReport& report) {
  print_csv_row(out, {"name", "from", "to", "count"});
  for (const auto& group : report.groups) {
    for (std::size_t b = 0; b < group.histogram.size(); ++b) {
      // Empty buckets are skipped, unlike in the JSON form, so a row carries its own bounds: 5
      // samples in bucket 3 give from 4, to 8, count 5. A group without a histogram adds no row.
      if (group.histogram[b] != 0) {
        print_csv_row(out, {group.name, std::to_string(bucket_from(b)),
                            std::to_string(bucket_to(b)), std::to_string(group.histogram[b])});
      }
    }
  }
}

}  // namespace norv_profile::cli
