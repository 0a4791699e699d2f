// Decodes a query and a small report, runs query, checks what holds for every answer and, on
// small reports, compares with the reference model; the columns of the report answer alike.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/query_partial.hpp>
#include <norv_profile/statistics.hpp>

#include "check.hpp"
#include "input_format.hpp"
#include "model.hpp"
#include "printing.hpp"

namespace norv_profile::fuzz {
namespace {

// The model sorts and copies freely; past this many samples a run would mostly measure it.
constexpr std::size_t kModelSamples = 256;

bool listed_in_order(const SampleRecord& left, const SampleRecord& right) {
  if (left.duration != right.duration) {
    return left.duration > right.duration;
  }
  if (left.physical_tile != right.physical_tile) {
    return left.physical_tile < right.physical_tile;
  }
  return left.offset <= right.offset;
}

void check_group(const GroupSummary& group, const QueryReport& result) {
  expect(group.sample_count >= 1, "a group holds a sample");
  expect(group.tile_count >= 1 && group.tile_count <= group.sample_count,
         "a group's tiles are at least one and at most its samples");
  expect(group.phase_count >= 1 && group.phase_count <= group.sample_count,
         "a group's phases are at least one and at most its samples");
  expect(group.first_offset < group.last_offset, "a group's extent is not empty");
  expect(group.last_offset <= result.profile_span_cycles, "a group ends within the profile");
  expect(group.phase_cycles >= 1, "a group's samples run for some cycles");
  expect(group.phase_cycles <= group.work_cycles, "phase cycles are at most the work cycles");
  expect(group.phase_cycles <= group.last_offset - group.first_offset,
         "phase cycles are at most the group's extent");
  expect(group.p50_cycles <= group.p95_cycles && group.p95_cycles <= group.p99_cycles &&
             group.p99_cycles <= group.maximum_cycles,
         "p50 <= p95 <= p99 <= maximum");
  expect(group.stddev_cycles >= 0.0 && group.stddev_cycles <= group.maximum_cycles,
         "the standard deviation is at most the longest sample");
  expect(group.maximum_cycles <= group.phase_cycles, "the longest sample lies in the union");
  expect(group.maximum_cycles <= group.work_cycles &&
             group.work_cycles / group.sample_count <= group.maximum_cycles,
         "the work is between the longest sample and samples times the longest");
}

void check_window_and_histogram(const Query& q, const GroupSummary& group) {
  if (q.window) {
    expect(group.first_offset >= q.window->from && group.last_offset <= q.window->to,
           "a group lies within the window");
  }
  if (!q.histogram) {
    expect(group.histogram.empty(), "no histogram unless asked");
    return;
  }
  std::uint64_t counted = 0;
  for (const std::uint64_t count : group.histogram) {
    counted += count;
  }
  expect(counted == group.sample_count, "the histogram counts every sample");
  expect(!group.histogram.empty() && group.histogram.back() > 0,
         "the histogram ends at a bucket that holds a sample");
}

void check_invariants(const ProfileReport& report, const Query& q, const QueryReport& result) {
  std::size_t samples = 0;
  for (const TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
  }
  expect(result.clock_hz == report.clock_hz, "the clock is echoed");
  expect(result.tile_count == report.tiles.size(), "every tile is counted");
  expect(result.sample_count == samples, "every sample is counted");
  expect(result.matched_sample_count <= result.sample_count, "matched <= samples");
  expect(result.at_offset == q.at_offset, "the point in time is echoed");

  expect(!q.limit || result.groups.size() <= *q.limit, "at most `limit` groups");
  std::set<std::string> names;
  std::size_t grouped = 0;
  for (std::size_t g = 0; g < result.groups.size(); ++g) {
    const GroupSummary& group = result.groups[g];
    check_group(group, result);
    check_window_and_histogram(q, group);
    expect(names.insert(group.name).second, "group names are unique");
    grouped += group.sample_count;
    if (g > 0) {
      expect(compare_groups(q.sort_by, result.groups[g - 1], group) < 0,
             "groups are strictly ascending under compare_groups");
    }
  }
  const bool all_groups = !q.limit || result.groups.size() < *q.limit;
  expect(
      all_groups ? grouped == result.matched_sample_count : grouped <= result.matched_sample_count,
      "the groups share out the matched samples");

  expect(result.samples.size() <= q.sample_limit, "at most `sample_limit` listed samples");
  expect(result.samples.size() == std::min(q.sample_limit, result.matched_sample_count),
         "the listing stops only at its limit");
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    const SampleRecord& listed = result.samples[i];
    expect(listed.duration > 0, "a listed sample has a duration");
    expect(listed.offset + listed.duration <= result.profile_span_cycles,
           "a listed sample ends within the profile");
    expect(!q.window ||
               (listed.offset >= q.window->from && listed.offset + listed.duration <= q.window->to),
           "a listed sample lies within the window");
    expect(i == 0 || listed_in_order(result.samples[i - 1], listed),
           "listed samples are longest first, then by tile and offset");
  }
}

void compare_with_model(const QueryReport& actual, const QueryReport& expected) {
  expect(actual.sample_count == expected.sample_count, "model: sample count");
  expect(actual.matched_sample_count == expected.matched_sample_count, "model: matched count");
  expect(actual.profile_span_cycles == expected.profile_span_cycles, "model: profile span");
  expect(actual.groups.size() == expected.groups.size(), "model: number of groups");
  for (std::size_t g = 0; g < expected.groups.size(); ++g) {
    expect_same(actual.groups[g], expected.groups[g], "model: group");
  }
  expect(actual.samples.size() == expected.samples.size(), "model: number of listed samples");
  for (std::size_t i = 0; i < expected.samples.size(); ++i) {
    expect_same(actual.samples[i], expected.samples[i], "model: listed sample");
  }
  expect(actual == expected, "model: the whole answer");
}

// The columns of the report answer alike, whole and with every tile a part of its own on two
// threads, which merges a partial answer per tile.
void compare_with_columns(const ProfileReport& report, const Query& q, const QueryReport& result) {
  const ColumnarProfile columns = to_columns(report);
  expect(query(columns.view(), q) == result, "columns: the whole answer");
  std::vector<TileRange> parts;
  for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
    parts.push_back({tile, tile + 1});
  }
  if (parts.empty()) {
    parts.push_back({0, 0});
  }
  expect(query(columns.view(), q, parts, 2) == result, "columns: the answer merged from parts");

  // The same parts as states through their bytes, merged in order.
  std::optional<QueryPartial> whole;
  for (const TileRange& part : parts) {
    QueryPartial state = decode_query_partial(encode(query_partial(columns.view(), q, part)));
    if (whole) {
      merge(*whole, std::move(state));
    } else {
      whole.emplace(std::move(state));
    }
  }
  expect(finish(std::move(*whole)) == result, "columns: the answer merged from states as bytes");
}

}  // namespace
}  // namespace norv_profile::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv_profile;
  fuzz::ByteSource in(std::span(data, size));
  const Query q = fuzz::query(in);
  const ProfileReport report = fuzz::report(in);

  if (q.window && q.window->from >= q.window->to) {
    bool refused = false;
    try {
      static_cast<void>(query(report, q));
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    fuzz::expect(refused, "an empty window is refused");
    return 0;
  }
  const QueryReport result = query(report, q);
  fuzz::check_invariants(report, q, result);
  fuzz::expect(query(report, q) == result, "a second run gives the same answer");
  fuzz::compare_with_columns(report, q, result);
  if (result.sample_count <= fuzz::kModelSamples) {
    fuzz::compare_with_model(result, model::query(report, q));
  }
  return 0;
}
