#include <norv_profile/io/write.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

#include <nlohmann/json.hpp>

#include <norv_profile/io/kind_names.hpp>
#include <norv_profile/io/read.hpp>

namespace norv_profile::io {
namespace {

using Json = nlohmann::ordered_json;

using norv_package::CycleSample;
using norv_package::ProfileReport;
using norv_package::ProfileStep;

// Fields that are empty or zero are left out, as the format allows; the kind always stays.
Json step_json(const ProfileStep& step) {
  Json json = Json::object();
  if (step.local_index != 0) {
    json["local_index"] = step.local_index;
  }
  if (step.phase != 0) {
    json["phase"] = step.phase;
  }
  if (step.epoch != 0) {
    json["epoch"] = step.epoch;
  }
  if (!step.operation.empty()) {
    json["operation"] = step.operation;
  }
  json["kind"] = step_kind_name(step.kind);
  if (!step.kernel.empty()) {
    json["kernel"] = step.kernel;
  }
  if (!step.metadata.empty()) {
    Json& metadata = json["metadata"] = Json::array();
    for (const auto& entry : step.metadata) {
      metadata.push_back({{"name", entry.name}, {"value", entry.value}});
    }
  }
  if (!step.exchange_activities.empty()) {
    Json& activities = json["exchange_activities"] = Json::array();
    for (const auto& activity : step.exchange_activities) {
      Json item = {{"kind", activity_kind_name(activity.kind)}};
      if (activity.start_cycle != 0) {
        item["start_cycle"] = activity.start_cycle;
      }
      if (activity.end_cycle != 0) {
        item["end_cycle"] = activity.end_cycle;
      }
      activities.push_back(std::move(item));
    }
  }
  if (step.exchange_event_cycles != 0) {
    json["exchange_event_cycles"] = step.exchange_event_cycles;
  }
  return json;
}

Json sample_json(const CycleSample& sample) {
  Json json = {{"step", step_json(sample.step)}};
  if (sample.start_cycle != 0) {
    json["start_cycle"] = sample.start_cycle;
  }
  if (sample.end_cycle != 0) {
    json["end_cycle"] = sample.end_cycle;
  }
  return json;
}

}  // namespace

// The library writes every value and every sample; only the punctuation between samples is
// streamed here, so that a whole run never needs a document tree of its own.
void write_profile(std::ostream& out, const ProfileReport& report) {
  out << "{\"format\":" << Json(kFormatName) << ",\"version\":" << Json(kFormatVersion)
      << ",\"clock_hz\":" << Json(report.clock_hz) << ",\"tiles\":[";
  const char* tile_separator = "\n";
  for (const auto& tile : report.tiles) {
    out << tile_separator << "{\"physical_tile\":" << Json(tile.physical_tile) << ",\"samples\":[";
    const char* sample_separator = "\n";
    for (const auto& sample : tile.samples) {
      out << sample_separator << sample_json(sample);
      sample_separator = ",\n";
    }
    out << "\n]}";
    tile_separator = ",\n";
  }
  out << "\n]}\n";
}

std::optional<WriteError> write_profile(const std::filesystem::path& file,
                                        const ProfileReport& report) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    return WriteError{file.string() + ": cannot open for writing: " + std::strerror(errno)};
  }
  write_profile(out, report);
  out.close();
  if (!out) {
    return WriteError{file.string() + ": write failed: " + std::strerror(errno)};
  }
  return std::nullopt;
}

}  // namespace norv_profile::io
