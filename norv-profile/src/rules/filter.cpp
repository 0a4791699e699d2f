/*
 * Answers for a single sample what a query asks of it: whether the sample is selected, and which
 * name and dimensions its group has. Selection goes through Selector, and naming takes the
 * sample's text identity and hands it to the detail group_key, which turns numbers or text into
 * the final strings. No state is kept between calls.
 */
#include <norv_profile/filter.hpp>

#include <string>

#include "rules/group_identity.hpp"
#include "rules/selector.hpp"

namespace norv_profile {

norv_package::ProfileStepKind kind_of(const norv_package::CycleSample& sample) {
  return sample.step.kind;
}

std::string_view kind_name(const norv_package::CycleSample& sample) {
  // A kind beyond the enumeration is clamped to place 4, so a raw value of 9 reads as "unknown"
  // instead of running past the table.
  return detail::kConstantNames[detail::kind_constant(kind_of(sample))];
}

bool matches_query(const Query& asked, std::uint32_t tile, const norv_package::CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) {
  // Built anew on each call, which copies the phases and lists the metadata filters; a loop over
  // many samples does better to keep one Selector.
  const detail::Selector selector(asked);
  return selector.selects_tile(tile) && selector.selects(sample, offset, sample_duration);
}

GroupKey group_key(const Query& asked, std::uint32_t tile,
                   const norv_package::CycleSample& sample) {
  // Groupings by number skip text_identity, which would treat them as metadata lookups; their text
  // stays empty and is not read.
  const bool by_number = detail::groups_by_number(asked.group_by);
  const std::string_view text =
      by_number ? std::string_view()
                : detail::text_identity(asked.group_by, detail::metadata_key(asked), sample).text;
  return detail::group_key(asked, tile, sample.step.phase, sample.step.epoch, text);
}

namespace detail {

GroupKey group_key(const Query& asked, std::uint32_t tile, std::uint32_t phase, std::uint32_t epoch,
                   std::string_view text) {
  switch (asked.group_by) {
    case GroupBy::Phase: {
      std::string phase_text = std::to_string(phase);
      std::string epoch_text = std::to_string(epoch);
      // The name is put together before the two texts are moved into the dimensions. Phase 2,
      // epoch 7 gives "phase 2/7".
      std::string name = "phase " + phase_text + "/" + epoch_text;
      return {std::move(name),
              {{"epoch", std::move(epoch_text)}, {"phase", std::move(phase_text)}}};
    }
    case GroupBy::Tile: {
      std::string number = std::to_string(tile);
      // Braced initialisers run left to right, so the name has copied `number` before it is moved.
      return {"tile " + number, {{"physicalTile", std::move(number)}}};
    }
    case GroupBy::Metadata: {
      std::string value(text);
      // A sample without the key arrives here with the text "(missing)", which becomes both the
      // name and the value.
      return {value, {{"metadataKey", std::string(metadata_key(asked))}, {"metadataValue", value}}};
    }
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
  }
  return {std::string(text), {}};
}

}  // namespace detail

}  // namespace norv_profile
