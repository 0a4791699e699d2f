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

#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

#include "flat_hash.hpp"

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
                                                   const CycleSample& sample) {
  return group_by == GroupBy::Tile ? tile
                                   : std::uint64_t{sample.step.phase} << 32 | sample.step.epoch;
}

// The grouping key of GroupBy::Metadata; an unset key is the empty name.
[[nodiscard]] inline std::string_view metadata_key(const Query& query) {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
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
    case GroupBy::Kind: {
      const std::size_t kind = kind_constant(step.kind);
      return {kConstantNames[kind], kind};
    }
    case GroupBy::Kernel:
      return step.kernel.empty() ? TextIdentity{kConstantNames[kNoKernel], kNoKernel}
                                 : TextIdentity{step.kernel, kNotConstant};
    case GroupBy::Operation:
      return {step.operation, kNotConstant};
    case GroupBy::Metadata:
    case GroupBy::Phase:
    case GroupBy::Tile:
      break;
  }
  for (const ProfileMetadata& entry : step.metadata) {
    if (same_key(entry.name, key)) {
      return {entry.value, kNotConstant};
    }
  }
  return {kConstantNames[kMissing], kMissing};
}

}  // namespace norv_profile::detail
