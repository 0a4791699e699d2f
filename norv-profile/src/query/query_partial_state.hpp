// What a query in parts carries between its parts, shared by its operations and its encoding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <norv_profile/query_partial.hpp>

#include "query/listing.hpp"
#include "query/partial_answer.hpp"

namespace norv_profile {

/* What a query in parts carries between its parts: its own copy of the query, which the answer's
 * groups refer to, the place of its tiles in the profile, the texts its groups are named by, and
 * the records of the samples it may list, made while the profile was at hand. */
struct QueryPartial::State {
  struct ListedRecord {
    std::size_t position;
    std::size_t index;
    SampleRecord record;
  };

  explicit State(Query query_asked) : query(std::move(query_asked)), answer(query) {}

  Query query;
  std::uint64_t clock_hz = 0;
  std::size_t tile_count = 0;
  TileRange tiles{0, 0};
  std::size_t sample_count = 0;
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<ListedRecord> records;  // ascending by (position, index)
  detail::PartialAnswer answer;

  // Keeps the records of the samples that can still be listed only.
  void keep_listed_records() {
    std::vector<std::pair<std::size_t, std::size_t>> listed;
    for (const detail::Candidate& candidate : answer.listing.kept()) {
      listed.emplace_back(candidate.position, candidate.index);
    }
    std::sort(listed.begin(), listed.end());
    std::erase_if(records, [&](const ListedRecord& record) {
      return !std::binary_search(listed.begin(), listed.end(),
                                 std::pair(record.position, record.index));
    });
  }

  [[nodiscard]] const SampleRecord* record_of(const detail::Candidate& candidate) const {
    const auto at = std::lower_bound(
        records.begin(), records.end(), std::pair(candidate.position, candidate.index),
        [](const ListedRecord& record, const std::pair<std::size_t, std::size_t>& key) {
          return std::pair(record.position, record.index) < key;
        });
    return at != records.end() && at->position == candidate.position && at->index == candidate.index
               ? &at->record
               : nullptr;
  }
};

}  // namespace norv_profile
