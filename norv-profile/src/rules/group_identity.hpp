// What names a sample's group under a query's grouping: the one statement of the group-naming
// rules. The public group_key builds names from these identities, and the query engine groups
// samples by them without building names. Private to the library.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include <norv_profile/filter.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

#include "common/flat_hash.hpp"

namespace norv_profile::detail {

// The group names that are constants of the program. Each has a small number of its own, its
// place here, so that a pass can remember the group of such a name instead of hashing it for
// every sample. The kinds come first, in the order of their enumerators.
inline constexpr std::array<std::string_view, 7> kConstantNames = {
    "exchange",    "compute",  "synchronization", "idle",
    "unknown",  // a kind outside the enumeration, named rather than crashing
    "(no kernel)", "(missing)"};
inline constexpr std::size_t kUnknownKind = 4;
inline constexpr std::size_t kNoKernel = 5;
inline constexpr std::size_t kMissing = 6;
inline constexpr std::size_t kNotConstant = std::numeric_limits<std::size_t>::max();

[[nodiscard]] inline std::size_t kind_constant(ProfileStepKind kind) {
  return std::min(static_cast<std::size_t>(kind), kUnknownKind);
}

// A text group's identity: a view of the text its name is made of, and the constant's number
// when the text is one. Equal identities give equal names and vice versa.
struct TextIdentity {
  std::string_view text;
  std::size_t constant;
};

// Phase and tile groups are identified by the numbers their names are printed from.
[[nodiscard]] inline bool groups_by_number(GroupBy group_by) {
  return group_by == GroupBy::Phase || group_by == GroupBy::Tile;
}

[[nodiscard]] inline std::uint64_t number_identity(GroupBy group_by, std::uint32_t tile,
                                                   std::uint32_t phase, std::uint32_t epoch) {
  return group_by == GroupBy::Tile ? tile : std::uint64_t{phase} << 32 | epoch;
}

[[nodiscard]] inline std::uint64_t number_identity(GroupBy group_by, std::uint32_t tile,
                                                   const CycleSample& sample) {
  return number_identity(group_by, tile, sample.step.phase, sample.step.epoch);
}

// The grouping key of GroupBy::Metadata; an unset key is the empty name.
[[nodiscard]] inline std::string_view metadata_key(const Query& asked) {
  return asked.metadata_key ? std::string_view(*asked.metadata_key) : std::string_view();
}

// The identities of the groupings by text, one per grouping, from the texts of a step: records
// name a sample's own texts, columns their dictionary entries, once per entry.
[[nodiscard]] inline TextIdentity kind_identity(ProfileStepKind kind) {
  const std::size_t constant = kind_constant(kind);
  return {kConstantNames[constant], constant};
}

[[nodiscard, gnu::always_inline]] inline TextIdentity kernel_identity(std::string_view kernel) {
  return kernel.empty() ? TextIdentity{kConstantNames[kNoKernel], kNoKernel}
                        : TextIdentity{kernel, kNotConstant};
}

// The value of the first entry named `key` of `entries`, where `entry_texts(entry)` gives an
// entry's (name, value) views.
template <typename Entries, typename EntryTexts>
[[nodiscard, gnu::always_inline]] inline TextIdentity metadata_identity(std::string_view key,
                                                                        const Entries& entries,
                                                                        EntryTexts entry_texts) {
  for (const auto& entry : entries) {
    const auto [name, value] = entry_texts(entry);
    if (same_key(name, key)) {
      return {value, kNotConstant};
    }
  }
  return {kConstantNames[kMissing], kMissing};
}

[[nodiscard]] inline std::pair<std::string_view, std::string_view> entry_texts(
    const ProfileMetadata& entry) {
  return {entry.name, entry.value};
}

// For the groupings by text: kind, kernel, operation, and the value of the first metadata entry
// named `key`. Not meant for the groupings by number.
// Forced inline: it runs for every selected sample, and as an inline function shared by two
// files the compiler kept it out of the engine's pass, which cost Q4 of the benchmark a tenth.
[[nodiscard, gnu::always_inline]] inline TextIdentity text_identity(GroupBy group_by,
                                                                    std::string_view key,
                                                                    const CycleSample& sample) {
  const ProfileStep& step = sample.step;
  switch (group_by) {
    case GroupBy::Kind:
      return kind_identity(step.kind);
    case GroupBy::Kernel:
      return kernel_identity(step.kernel);
    case GroupBy::Operation:
      return {step.operation, kNotConstant};
    case GroupBy::Metadata:
    case GroupBy::Phase:
    case GroupBy::Tile:
      break;
  }
  return metadata_identity(key, step.metadata, entry_texts);
}

/* A group's name and dimensions from what identifies it: the numbers for the groupings by number,
 * the identity's text for the others. The public group_key and the engine's passes build every
 * name here. */
[[nodiscard]] GroupKey group_key(const Query& asked, std::uint32_t tile, std::uint32_t phase,
                                 std::uint32_t epoch, std::string_view text);

}  // namespace norv_profile::detail
