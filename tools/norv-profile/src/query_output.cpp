#include "query_output.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <norv_profile/statistics.hpp>

#include "option_values.hpp"
#include "text_table.hpp"

namespace norv_profile::cli {
namespace {

using Json = nlohmann::ordered_json;
using Align = TextTable::Align;

Json group_json(const GroupSummary& group) {
  return {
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
      {"maximum_cycles", group.maximum_cycles},
      {"first_offset", group.first_offset},
      {"last_offset", group.last_offset},
  };
}

Json metadata_json(const std::vector<MetadataEntry>& metadata) {
  Json entries = Json::array();
  for (const auto& entry : metadata) {
    entries.push_back({{"name", entry.name}, {"value", entry.value}});
  }
  return entries;
}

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

std::string joined(const std::vector<MetadataEntry>& metadata, std::string_view separator) {
  std::string text;
  for (const auto& entry : metadata) {
    if (!text.empty()) {
      text += separator;
    }
    text += entry.name + "=" + entry.value;
  }
  return text;
}

std::string joined(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  for (const auto& [name, value] : dimensions) {
    if (!text.empty()) {
      text += ';';
    }
    text += name + "=" + value;
  }
  return text;
}

// Quoted only when it has to be, doubling inner quotes.
std::string csv_field(std::string_view text) {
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

void print_csv_row(std::ostream& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    out << (i == 0 ? "" : ",") << csv_field(cells[i]);
  }
  out << '\n';
}

std::string ms_of(std::uint64_t cycles, std::uint64_t clock_hz) {
  return fixed(cycles_to_ms(cycles, clock_hz), 6);
}

}  // namespace

Json query_json(const QueryReport& report) {
  Json groups = Json::array();
  for (const auto& group : report.groups) {
    groups.push_back(group_json(group));
  }
  Json samples = Json::array();
  for (const auto& sample : report.samples) {
    samples.push_back(sample_json(sample));
  }
  return {
      {"clock_hz", report.clock_hz},
      {"tile_count", report.tile_count},
      {"sample_count", report.sample_count},
      {"matched_sample_count", report.matched_sample_count},
      {"profile_span_cycles", report.profile_span_cycles},
      {"profile_span_ms", report.profile_span_ms},
      {"at_offset", report.at_offset ? Json(*report.at_offset) : Json(nullptr)},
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
  header.add_row({"groups", "by " + std::string(group_by_name(query.group_by)) + ", sorted by " +
                                std::string(sort_by_name(query.sort_by))});
  header.print(out, false);
  out << '\n';

  if (report.groups.empty()) {
    out << "no sample matched\n";
  } else {
    TextTable groups({{"group", Align::Left},
                      {"samples", Align::Right},
                      {"tiles", Align::Right},
                      {"phases", Align::Right},
                      {"phase cycles", Align::Right},
                      {"phase ms", Align::Right},
                      {"work cycles", Align::Right},
                      {"work ms", Align::Right},
                      {"avg tiles", Align::Right},
                      {"mean", Align::Right},
                      {"p50", Align::Right},
                      {"p95", Align::Right},
                      {"max", Align::Right},
                      {"first offset", Align::Right},
                      {"last offset", Align::Right}});
    for (const auto& group : report.groups) {
      groups.add_row({group.name, std::to_string(group.sample_count),
                      std::to_string(group.tile_count), std::to_string(group.phase_count),
                      std::to_string(group.phase_cycles), fixed(group.phase_ms, 6),
                      std::to_string(group.work_cycles), ms_of(group.work_cycles, report.clock_hz),
                      fixed(group.average_active_tiles, 2), fixed(group.mean_cycles, 1),
                      std::to_string(group.p50_cycles), std::to_string(group.p95_cycles),
                      std::to_string(group.maximum_cycles), std::to_string(group.first_offset),
                      std::to_string(group.last_offset)});
    }
    groups.print(out);
  }

  if (!report.samples.empty()) {
    out << "\nlongest samples\n";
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
                       std::to_string(sample.duration), ms_of(sample.duration, report.clock_hz),
                       std::to_string(sample.phase), std::to_string(sample.epoch), sample.kind,
                       sample.operation, sample.kernel, joined(sample.metadata, " ")});
    }
    samples.print(out);
  }
}

void print_query_csv(std::ostream& out, const QueryReport& report) {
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
  if (report.samples.empty()) {
    return;
  }
  out << '\n';
  print_csv_row(out, {"physical_tile", "offset", "duration", "phase", "epoch", "kind", "operation",
                      "kernel", "metadata"});
  for (const auto& sample : report.samples) {
    print_csv_row(out, {std::to_string(sample.physical_tile), std::to_string(sample.offset),
                        std::to_string(sample.duration), std::to_string(sample.phase),
                        std::to_string(sample.epoch), sample.kind, sample.operation, sample.kernel,
                        joined(sample.metadata, ";")});
  }
}

}  // namespace norv_profile::cli
