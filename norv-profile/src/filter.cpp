/*
 * Answers questions about one sample at a time: its kind, whether a query selects it, and its
 * group's name and dimensions, with the filter rules left to Selector.
 */
#include <norv_profile/filter.hpp>

#include <string>

#include "group_identity.hpp"
#include "selector.hpp"

namespace norv_profile {

norv_package::ProfileStepKind kind_of(const norv_package::CycleSample& sample) {
  return sample.step.kind;
}

// The view points into a constant table, so it outlives the sample; a kind value of 9 is clamped
// to 4, "unknown".
std::string_view kind_name(const norv_package::CycleSample& sample) {
  return detail::kConstantNames[detail::kind_constant(kind_of(sample))];
}

bool matches_query(const Query& query, std::uint32_t tile, const norv_package::CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) {
  const detail::Selector selector(query);
  return selector.selects_tile(tile) && selector.selects(sample, offset, sample_duration);
}

GroupKey group_key(const Query& query, std::uint32_t tile,
                   const norv_package::CycleSample& sample) {
  const ProfileStep& step = sample.step;
  switch (query.group_by) {
    case GroupBy::Phase: {
      std::string phase = std::to_string(step.phase);
      std::string epoch = std::to_string(step.epoch);
      // Phase 3 of epoch 1 gives "phase 3/1"; the name copies both strings before they are moved
      // from.
      std::string name = "phase " + phase + "/" + epoch;
      return {std::move(name), {{"epoch", std::move(epoch)}, {"phase", std::move(phase)}}};
    }
    case GroupBy::Tile: {
      std::string number = std::to_string(tile);
      // Braced initialisers run left to right, so the name is built before `number` is moved.
      return {"tile " + number, {{"physicalTile", std::move(number)}}};
    }
    case GroupBy::Metadata: {
      const std::string_view key = detail::metadata_key(query);
      std::string value(detail::text_identity(query.group_by, key, sample).text);
      return {value, {{"metadataKey", std::string(key)}, {"metadataValue", value}}};
    }
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
  }
  // These groupings ignore the key and carry no dimensions; an empty kernel is named "(no
  // kernel)".
  return {std::string(detail::text_identity(query.group_by, {}, sample).text), {}};
}

}  // namespace norv_profile
