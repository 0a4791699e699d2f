#include "api_json.hpp"

#include <algorithm>

#include <norv_profile/io/kind_names.hpp>

namespace norv_profile::cli {
namespace {

nlohmann::ordered_json run_json(const RunFacts& run) {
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

nlohmann::ordered_json timeline_json(const TimelineView& view, std::size_t width,
                                     std::span<const GroupSummary> groups) {
  nlohmann::ordered_json group_names = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < std::min(groups.size(), kTopGroups); ++i) {
    group_names.push_back(groups[i].name);
  }
  nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
  for (const std::string_view kind : io::step_kind_names()) {
    kinds.push_back(kind);
  }
  nlohmann::ordered_json lanes = nlohmann::ordered_json::array();
  for (const LaneView& lane : view.lanes) {
    nlohmann::ordered_json json = {{"tile", lane.physical_tile}, {"samples", lane.sample_count}};
    if (lane.buckets.empty()) {
      nlohmann::ordered_json listed = nlohmann::ordered_json::array();
      for (const LaneSample& sample : lane.samples) {
        listed.push_back(
            {sample.offset, sample.duration, sample.kind << kBucketKindShift | sample.group_class});
      }
      json["listed"] = std::move(listed);
    } else {
      json["buckets"] = base64(lane.buckets);
    }
    lanes.push_back(std::move(json));
  }
  return {{"from", view.from},
          {"to", view.to},
          {"width", width},
          {"bucket_cycles", view.bucket_cycles},
          {"bucket_count", view.bucket_count},
          {"codes",
           {{"kind_shift", kBucketKindShift},
            {"empty_kind", kEmptyKind},
            {"other_group", kOtherGroup},
            {"empty_group", kEmptyGroup}}},
          {"kinds", std::move(kinds)},
          {"groups", std::move(group_names)},
          {"lanes", std::move(lanes)}};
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
  return {{"matched", matched},
          {"truncated", matched > listed.size()},
          {"samples", std::move(samples)}};
}

}  // namespace norv_profile::cli
