// Which samples a query selects. The one statement of the filters: the public matches_query and
// the query engine's pass both answer through Selector. Private to the library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

#include "common/flat_hash.hpp"

namespace norv_profile::detail {

// Half-open: a sample contains its first cycle and not its end, so a sample of length 0 contains
// no point. The end saturates at 2^64 - 1 instead of wrapping.
[[nodiscard]] inline bool contains_point(std::uint64_t offset, std::uint32_t length,
                                         std::uint64_t at) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end = offset > kLast - length ? kLast : offset + length;
  return offset <= at && at < end;
}

/* The query's filters, prepared once so that the per-sample test builds nothing and does no tree
 * lookups. The tile filter depends on the tile alone, so a pass asks it once per tile and the
 * other filters once per sample; a sample is selected when it passes both. Holds a reference to
 * the query, which must outlive it. */
class Selector {
 public:
  explicit Selector(const Query& asked)
      : query_(asked),
        phases_(asked.phases.begin(), asked.phases.end()),
        metadata_(wanted_metadata(asked)),
        selects_every_sample_(!asked.kind && !asked.kernel && !asked.operation_contains &&
                              phases_.empty() && !asked.at_offset && asked.metadata.empty()) {}

  [[nodiscard]] bool selects_tile(std::uint32_t tile) const {
    return query_.tiles.empty() || query_.tiles.contains(tile);
  }

  // `offset` and `length` place the sample on the query's cropped timeline. Kept small enough to
  // inline into a pass: a query without sample filters costs one test.
  [[nodiscard]] bool selects(const CycleSample& sample, std::uint64_t offset,
                             std::uint32_t length) const {
    return selects_every_sample_ || passes_filters(sample, offset, length);
  }

  /* The filters by parts, for a pass over columns, which asks the text filters once per
   * dictionary entry and the rest per sample; `selects` is their conjunction. */
  [[nodiscard]] bool selects_every_sample() const { return selects_every_sample_; }

  [[nodiscard, gnu::always_inline]] bool selects_numbers(ProfileStepKind kind, std::uint32_t phase,
                                                         std::uint64_t offset,
                                                         std::uint32_t length) const {
    if (query_.kind && *query_.kind != kind) {
      return false;
    }
    if (!phases_.empty() && !std::binary_search(phases_.begin(), phases_.end(), phase)) {
      return false;
    }
    return !query_.at_offset || contains_point(offset, length, *query_.at_offset);
  }

  [[nodiscard, gnu::always_inline]] bool selects_kernel(std::string_view kernel) const {
    return !query_.kernel || *query_.kernel == kernel;
  }

  [[nodiscard, gnu::always_inline]] bool selects_operation(std::string_view operation) const {
    return !query_.operation_contains ||
           operation.find(*query_.operation_contains) != std::string_view::npos;
  }

  // Every metadata filter is satisfied by `entries`, where `entry_texts(entry)` gives an entry's
  // (name, value) views.
  template <typename Entries, typename EntryTexts>
  [[nodiscard, gnu::always_inline]] bool selects_metadata(const Entries& entries,
                                                          EntryTexts entry_texts) const {
    for (const MetadataWanted& wanted : metadata_) {
      if (!satisfies(wanted, entries, entry_texts)) {
        return false;
      }
    }
    return true;
  }

 private:
  // A metadata filter by views of its texts, read per sample without reaching into the query.
  struct MetadataWanted {
    std::string_view name;
    std::string_view value;
    bool any_value;
  };

  static std::vector<MetadataWanted> wanted_metadata(const Query& asked) {
    std::vector<MetadataWanted> wanted;
    wanted.reserve(asked.metadata.size());
    for (const MetadataFilter& filter : asked.metadata) {
      wanted.push_back({filter.name, filter.value ? std::string_view(*filter.value) : "",
                        !filter.value.has_value()});
    }
    return wanted;
  }

  // Satisfied by one entry that carries both the name and, when asked, the value. Plain loops
  // here and in the caller rather than algorithms with predicates, and forced inline: left to
  // itself the compiler called it for every sample, and the call cost more than the test.
  template <typename Entries, typename EntryTexts>
  [[nodiscard, gnu::always_inline]] static bool satisfies(const MetadataWanted& wanted,
                                                          const Entries& entries,
                                                          EntryTexts entry_texts) {
    for (const auto& entry : entries) {
      const auto [name, value] = entry_texts(entry);
      if (same_key(name, wanted.name) && (wanted.any_value || same_key(value, wanted.value))) {
        return true;
      }
    }
    return false;
  }

  [[nodiscard]] bool passes_filters(const CycleSample& sample, std::uint64_t offset,
                                    std::uint32_t length) const {
    const ProfileStep& step = sample.step;
    return selects_numbers(step.kind, step.phase, offset, length) && selects_kernel(step.kernel) &&
           selects_operation(step.operation) &&
           selects_metadata(step.metadata, [](const ProfileMetadata& entry) {
             return std::pair<std::string_view, std::string_view>(entry.name, entry.value);
           });
  }

  const Query& query_;
  std::vector<std::uint32_t> phases_;     // ascending, from the ordered set
  std::vector<MetadataWanted> metadata_;  // the metadata filters, in their order
  bool selects_every_sample_;
};

}  // namespace norv_profile::detail
