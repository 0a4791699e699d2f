// What a query's partial states refuse: merging what does not continue them, finishing early,
// and bytes that are not a state. That their answers equal the query's is tested with the
// column engine's parts.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/query_partial.hpp>

#include "damage_refused.hpp"
#include "fixture.hpp"
#include "resealed.hpp"

namespace norv_profile {
namespace {

// Two tiles of a few samples each, so that a state of each tile has groups and listed samples.
ProfileReport two_tiles() {
  ProfileReport report{.clock_hz = 1000, .tiles = {}};
  for (std::uint32_t tile = 0; tile < 2; ++tile) {
    TileProfile profile{tile, {}};
    for (std::uint32_t at = 0; at < 3; ++at) {
      // Appended, not concatenated: g++ 12 at -O3 wrongly warns (-Wrestrict) about "k" + text.
      std::string kernel = "k";
      kernel += std::to_string(at);
      profile.samples.push_back(
          tests::sample(at, ProfileStepKind::Compute, kernel, 100 * at, 100 * at + 10 + tile));
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

TEST_CASE("query states merge only with the states of the tiles that follow, of the same query") {
  const ColumnarProfile columns = to_columns(two_tiles());
  Query query;
  query.sample_limit = 2;
  Query other = query;
  other.group_by = GroupBy::Kind;
  const ColumnarProfile longer = to_columns([] {
    ProfileReport report = two_tiles();
    report.tiles.push_back(report.tiles.front());
    return report;
  }());

  const std::vector<std::pair<const char*, QueryPartial (*)(const ColumnarProfile&,
                                                            const ColumnarProfile&, const Query&)>>
      refused = {
          {"the same tiles again",
           [](const ColumnarProfile& c, const ColumnarProfile&, const Query& q) {
             return query_partial(c.view(), q, {0, 1});
           }},
          {"a gap",
           [](const ColumnarProfile& c, const ColumnarProfile&, const Query& q) {
             return query_partial(c.view(), q, {2, 2});
           }},
          {"another query",
           [](const ColumnarProfile& c, const ColumnarProfile&, const Query& q) {
             Query changed = q;
             changed.group_by = GroupBy::Kind;
             return query_partial(c.view(), changed, {1, 2});
           }},
          {"another profile",
           [](const ColumnarProfile&, const ColumnarProfile& l, const Query& q) {
             return query_partial(l.view(), q, {1, 2});
           }},
      };
  for (const auto& [what, later] : refused) {
    CAPTURE(what);
    QueryPartial first = query_partial(columns.view(), query, {0, 1});
    REQUIRE_THROWS_AS(merge(first, later(columns, longer, query)), std::invalid_argument);
    // Refused without a change: the right continuation still gives the whole answer.
    merge(first, query_partial(columns.view(), query, {1, 2}));
    REQUIRE(finish(std::move(first)) == norv_profile::query(columns.view(), query));
  }

  REQUIRE_THROWS_AS(finish(query_partial(columns.view(), query, {0, 1})), std::invalid_argument);
  REQUIRE_THROWS_AS(query_partial(columns.view(), query, {1, 3}), std::invalid_argument);
  Query empty_window = query;
  empty_window.window = TimeWindow{4, 4};
  REQUIRE_THROWS_AS(query_partial(columns.view(), empty_window, {0, 1}), std::invalid_argument);
}

TEST_CASE("bytes that are not a query state are refused") {
  const ColumnarProfile columns = to_columns(two_tiles());
  Query query;
  query.sample_limit = 2;
  const std::string valid = encode(query_partial(columns.view(), query, {0, 1}));
  REQUIRE(encode(decode_query_partial(valid)) == valid);

  tests::require_damage_refused(
      valid, [](const std::string& bytes) { return decode_query_partial(bytes); });

  // Sealed again after the edit, so that the checks behind the checksum are reached. The query
  // without options takes 43 bytes after the magic number and the version.
  const auto with = [&](std::size_t at, const std::string& bytes) {
    std::string edited = valid;
    edited.replace(at, bytes.size(), bytes);
    return tests::resealed(edited);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with(8, std::string("\2\0\0\0", 4)), "version 2"},
      {with(12, std::string("\7", 1)), "unknown grouping"},
      {with(12 + 43 + 8, std::string(8, '\0')), "tiles outside the profile"},
      {tests::resealed(valid.substr(0, valid.size() - 8) + "x" + valid.substr(valid.size() - 8)),
       "bytes after"},
  };
  for (const auto& [bytes, message] : cases) {
    CAPTURE(message);
    REQUIRE_THROWS_WITH(decode_query_partial(bytes), Catch::Contains(message));
  }
}

}  // namespace
}  // namespace norv_profile
