/*
 * Turns the server's findings into JSON text or trees. Three of the answers are small and are
 * built as ordered trees, which keep the keys in the order written here. The timeline is instead
 * streamed piece by piece through a JsonText into one string, so its commas and brackets are
 * placed by hand and the order of the calls is the syntax of the result.
 */
#include "api_json.hpp"

#include <algorithm>

#include <norv_profile/io/kind_names.hpp>

#include "json_text.hpp"

namespace norv_profile::cli {
namespace {

nlohmann::ordered_json run_json(const RunFacts& run) {
  // A clock of 0 gives a null span_ms, as there is nothing to divide by. Otherwise 2,000,000
  // cycles at 1,000,000,000 Hz come out as 2.0 ms.
  return {{"file", run.file},
          {"format", run.format},
          {"clock_hz", run.clock_hz},
          {"tiles", run.tiles},
          {"samples", run.samples},
          {"span_cycles", run.span_cycles},
          {"span_ms", run.clock_hz == 0
                          ? nlohmann::ordered_json(nullptr)
                          : nlohmann::ordered_json(static_cast<double>(run.span_cycles) /
                                                   static_cast<double>(run.clock_hz) * 1e3)}};
}

}  // namespace

nlohmann::ordered_json profile_json(const RunFacts& run, const std::optional<RunFacts>& base) {
  nlohmann::ordered_json json = run_json(run);
  json["base"] = base ? run_json(*base) : nlohmann::ordered_json(nullptr);
  return json;
}

std::string timeline_json(const TimelineView& view, std::size_t width,
                          std::span<const GroupSummary> groups) {
  std::string text;
  JsonText json([&](std::string_view part) { text += part; });
  // Ends with a comma, so something else must always follow it in the same object: "empty_group",
  // "listed" and "buckets" are written without it because they close theirs.
  const auto field = [&](std::string_view name, std::uint64_t value) {
    json.string(name);
    json.raw(':');
    json.number(value);
    json.raw(',');
  };
  json.raw('{');
  field("from", view.from);
  field("to", view.to);
  field("width", width);
  field("bucket_cycles", view.bucket_cycles);
  field("bucket_count", view.bucket_count);
  json.raw("\"codes\":{");
  field("kind_shift", kBucketKindShift);
  field("empty_kind", kEmptyKind);
  field("other_group", kOtherGroup);
  json.raw("\"empty_group\":");
  json.number(kEmptyGroup);
  json.raw("},\"kinds\":[");
  const char* separator = "";
  for (const std::string_view kind : io::step_kind_names()) {
    json.raw(separator);
    json.string(kind);
    separator = ",";
  }
  json.raw("],\"groups\":[");
  separator = "";
  // Only names that a group class can rank are sent; a shorter answer sends all it has.
  for (std::size_t i = 0; i < std::min(groups.size(), kTopGroups); ++i) {
    json.raw(separator);
    json.string(groups[i].name);
    separator = ",";
  }
  json.raw("],\"lanes\":[");
  separator = "";
  for (const LaneView& lane : view.lanes) {
    json.raw(separator);
    separator = ",\n";
    json.raw('{');
    field("tile", lane.physical_tile);
    field("samples", lane.sample_count);
    // A lane without buckets carries its samples one by one, and one with neither still gets an
    // empty "listed" array.
    if (lane.buckets.empty()) {
      json.raw("\"listed\":[");
      const char* comma = "";
      for (const LaneSample& sample : lane.samples) {
        json.raw(comma);
        json.raw('[');
        json.number(sample.offset);
        json.raw(',');
        json.number(sample.duration);
        json.raw(',');
        // The shift binds before the or: kind 2 with group class 3 gives (2 << kBucketKindShift) |
        // 3, which a reader splits with the "kind_shift" sent above.
        json.number(
            static_cast<std::uint64_t>(sample.kind << kBucketKindShift | sample.group_class));
        json.raw(']');
        comma = ",";
      }
      json.raw(']');
    } else {
      json.raw("\"buckets\":");
      json.string(base64(lane.buckets));
    }
    json.raw('}');
  }
  json.raw("]}\n");
  // Must come before the return, so that whatever the writer still holds reaches the text.
  json.flush();
  return text;
}

nlohmann::ordered_json step_json(std::uint32_t phase, std::uint32_t epoch,
                                 std::span<const StepTile> tiles) {
  // Made an array explicitly: a default value is null and would stay null for a step without
  // tiles.
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const StepTile& tile : tiles) {
    listed.push_back({{"physical_tile", tile.physical_tile},
                      {"busy_cycles", tile.busy_cycles},
                      {"waiting_cycles", tile.waiting_cycles}});
  }
  return {{"phase", phase}, {"epoch", epoch}, {"tiles", std::move(listed)}};
}

nlohmann::ordered_json samples_json(std::size_t matched, std::span<const ListedSample> listed) {
  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  for (const ListedSample& sample : listed) {
    samples.push_back({{"physical_tile", sample.physical_tile},
                       {"offset", sample.offset},
                       {"duration", sample.duration},
                       {"kind", sample.kind},
                       {"operation", sample.operation},
                       {"kernel", sample.kernel},
                       {"phase", sample.phase},
                       {"epoch", sample.epoch}});
  }
  // With 5000 matched and 1000 listed, "truncated" is true; with equal counts it is false.
  return {{"matched", matched},
          {"truncated", matched > listed.size()},
          {"samples", std::move(samples)}};
}

}  // namespace norv_profile::cli
