#include <norv_profile/filter.hpp>

#include <algorithm>
#include <string>

namespace norv_profile {

norv_package::ProfileStepKind kind_of(const norv_package::CycleSample& sample) {
  return sample.step.kind;
}

std::string_view kind_name(const norv_package::CycleSample& sample) {
  switch (kind_of(sample)) {
    case ProfileStepKind::Exchange:
      return "exchange";
    case ProfileStepKind::Compute:
      return "compute";
    case ProfileStepKind::Synchronization:
      return "synchronization";
    case ProfileStepKind::Idle:
      return "idle";
  }
  // Only reachable through a value outside the enumeration; name it rather than crash.
  return "unknown";
}

namespace {

bool satisfies(const MetadataFilter& filter, const std::vector<ProfileMetadata>& metadata) {
  return std::any_of(metadata.begin(), metadata.end(), [&](const ProfileMetadata& entry) {
    return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
  });
}

}  // namespace

bool matches_query(const Query& query, std::uint32_t tile, const norv_package::CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) {
  const ProfileStep& step = sample.step;
  if (query.kind && *query.kind != kind_of(sample)) {
    return false;
  }
  if (query.kernel && *query.kernel != step.kernel) {
    return false;
  }
  if (query.operation_contains &&
      step.operation.find(*query.operation_contains) == std::string::npos) {
    return false;
  }
  if (!query.tiles.empty() && !query.tiles.contains(tile)) {
    return false;
  }
  if (!query.phases.empty() && !query.phases.contains(step.phase)) {
    return false;
  }
  if (query.at_offset) {
    const std::uint64_t at = *query.at_offset;
    // offset < 2^32 on any timeline the driver builds, but the end saturates as documented.
    const std::uint64_t end =
        offset > UINT64_MAX - sample_duration ? UINT64_MAX : offset + sample_duration;
    if (at < offset || at >= end) {
      return false;
    }
  }
  return std::all_of(
      query.metadata.begin(), query.metadata.end(),
      [&](const MetadataFilter& filter) { return satisfies(filter, step.metadata); });
}

GroupKey group_key(const Query& query, std::uint32_t tile,
                   const norv_package::CycleSample& sample) {
  const ProfileStep& step = sample.step;
  switch (query.group_by) {
    case GroupBy::Kind:
      return {std::string(kind_name(sample)), {}};
    case GroupBy::Kernel:
      return {step.kernel.empty() ? std::string("(no kernel)") : step.kernel, {}};
    case GroupBy::Operation:
      return {step.operation, {}};
    case GroupBy::Phase: {
      std::string phase = std::to_string(step.phase);
      std::string epoch = std::to_string(step.epoch);
      std::string name = "phase " + phase + "/" + epoch;
      return {std::move(name), {{"epoch", std::move(epoch)}, {"phase", std::move(phase)}}};
    }
    case GroupBy::Tile: {
      std::string number = std::to_string(tile);
      return {"tile " + number, {{"physicalTile", std::move(number)}}};
    }
    case GroupBy::Metadata:
      break;
  }
  const std::string key = query.metadata_key.value_or(std::string());
  const auto entry = std::find_if(step.metadata.begin(), step.metadata.end(),
                                  [&](const ProfileMetadata& m) { return m.name == key; });
  std::string value = entry == step.metadata.end() ? std::string("(missing)") : entry->value;
  return {value, {{"metadataKey", key}, {"metadataValue", value}}};
}

}  // namespace norv_profile
