// The longest samples of a query: the candidates the pass offers, the first `limit` of them kept
// in listing order, merged across parts and finished into records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <norv_profile/query.hpp>

#include "common/byte_io.hpp"
#include "rules/group_identity.hpp"

namespace norv_profile::detail {

struct Candidate {
  std::uint64_t offset;
  std::uint32_t tile;
  std::uint32_t duration;
  std::size_t pass;  // position in the pass: the last key, so that the order is total and stable
  std::size_t position;  // of the sample's tile in the profile
  std::size_t index;     // of the sample in its tile
};

// Longest first, then tile and offset ascending, then pass order: a stable sort's order.
[[gnu::always_inline]] inline bool listed_before(const Candidate& left, const Candidate& right) {
  if (left.duration != right.duration) {
    return left.duration > right.duration;
  }
  if (left.tile != right.tile) {
    return left.tile < right.tile;
  }
  if (left.offset != right.offset) {
    return left.offset < right.offset;
  }
  return left.pass < right.pass;
}

// A listed sample from its step's parts, whichever form holds them.
template <typename Entries, typename EntryTexts>
SampleRecord listed_record(const Candidate& candidate, ProfileStepKind kind, std::uint32_t phase,
                           std::uint32_t epoch, std::string_view operation, std::string_view kernel,
                           const Entries& entries, EntryTexts entry_texts) {
  std::vector<MetadataEntry> metadata;
  for (const auto& entry : entries) {
    const auto [name, value] = entry_texts(entry);
    metadata.push_back({std::string(name), std::string(value)});
  }
  return {
      .physical_tile = candidate.tile,
      .offset = candidate.offset,
      .duration = candidate.duration,
      .phase = phase,
      .epoch = epoch,
      .kind = std::string(kind_identity(kind).text),
      .operation = std::string(operation),
      .kernel = std::string(kernel),
      .metadata = std::move(metadata),
  };
}

/* Keeps the first `limit` candidates in listing order without sorting them all: whenever the
 * buffer reaches twice the limit, a selection drops its worse half. The worst candidate kept then
 * bars every later one listed after it, which could never reach the first `limit` any more; in
 * long listings that turns most offers into one comparison. Linear in the number of candidates,
 * and at most twice the limit of them held at once. */
class Listing {
 public:
  explicit Listing(std::size_t limit)
      : limit_(limit),
        capacity_(limit > std::numeric_limits<std::size_t>::max() / 2
                      ? std::numeric_limits<std::size_t>::max()
                      : std::max<std::size_t>(2 * limit, 64)) {}

  // Inline for the common answers, no listing or a candidate barred; keeping one is not.
  [[gnu::always_inline]] void add(const Candidate& candidate) {
    if (limit_ == 0 || (barred_ && !listed_before(candidate, bar_))) {
      return;
    }
    keep(candidate);
  }

  // The first `limit` of a later part's pass are all that part can add to the first `limit` of
  // the two; its pass positions follow the `passed` candidates of this one.
  void merge(Listing& later, std::size_t passed) {
    for (Candidate candidate : later.kept_) {
      candidate.pass += passed;
      add(candidate);
    }
    std::vector<Candidate>().swap(later.kept_);
  }

  // The candidates that can still be listed, unordered.
  [[nodiscard]] const std::vector<Candidate>& kept() {
    keep_best();
    return kept_;
  }

  void write(ByteOutput& out) const;
  // Reads what `write` wrote into this listing, which must be new.
  void read(ByteInput& in);

  // The records of the listed samples in listing order; `describe(candidate)` makes one.
  template <typename Describe>
  std::vector<SampleRecord> finish(Describe describe) {
    keep_best();
    std::sort(kept_.begin(), kept_.end(), listed_before);
    std::vector<SampleRecord> records;
    records.reserve(kept_.size());
    for (const Candidate& candidate : kept_) {
      records.push_back(describe(candidate));
    }
    return records;
  }

 private:
  [[gnu::noinline]] void keep(const Candidate& candidate) {
    kept_.push_back(candidate);
    if (kept_.size() == capacity_) {
      keep_best();
      bar_ = *std::max_element(kept_.begin(), kept_.end(), listed_before);
      barred_ = true;
    }
  }

  void keep_best() {
    if (kept_.size() > limit_) {
      std::nth_element(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(limit_),
                       kept_.end(), listed_before);
      kept_.resize(limit_);
    }
  }

  std::size_t limit_;
  std::size_t capacity_;
  std::vector<Candidate> kept_;
  Candidate bar_{};
  bool barred_ = false;  // once the buffer was cut to the limit: `bar_` is its worst candidate
};

}  // namespace norv_profile::detail
