// Queries over one profile: which samples to select, how to group and order them, and the
// answer with per-group statistics and the longest selected samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <norv_profile/columns.hpp>
#include <norv_profile/records.hpp>

namespace norv_profile {

enum class GroupBy : std::uint8_t {
  Kind = 0,
  Kernel = 1,
  Operation = 2,
  Phase = 3,
  Tile = 4,
  Metadata = 5
};

enum class SortBy : std::uint8_t {
  PhaseCycles = 0,
  WorkCycles = 1,
  MaximumCycles = 2,
  Samples = 3,
  Name = 4
};

// Satisfied by one metadata entry named `name` whose value, when `value` is set, equals it too.
struct MetadataFilter {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const MetadataFilter&, const MetadataFilter&) = default;
};

// A half-open range [from, to) of offsets on a query's common timeline, after the crop.
struct TimeWindow {
  std::uint64_t from;
  std::uint64_t to;

  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

// Unset optionals and empty sets or lists restrict nothing.
struct Query {
  GroupBy group_by = GroupBy::Kernel;
  SortBy sort_by = SortBy::PhaseCycles;
  std::optional<norv_package::ProfileStepKind> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  std::set<std::uint32_t> tiles;
  std::set<std::uint32_t> phases;
  std::vector<MetadataFilter> metadata;
  std::optional<std::string> metadata_key;  // grouping key for GroupBy::Metadata; unset is ""
  std::optional<std::uint64_t> at_offset;   // a point on the common timeline
  bool shared_clock = false;                // true keeps the common initial entry span
  std::optional<std::size_t> limit;         // at most this many groups
  std::size_t sample_limit = 0;             // at most this many listed samples
  // Clips every selected sample to the window; a sample that does not overlap it is not selected.
  // The filters, `at_offset` among them, test the whole sample. `from` must be below `to`.
  std::optional<TimeWindow> window;
  bool histogram = false;  // fill GroupSummary::histogram

  friend bool operator==(const Query&, const Query&) = default;
};

struct MetadataEntry {
  std::string name;
  std::string value;

  friend bool operator==(const MetadataEntry&, const MetadataEntry&) = default;
};

struct SampleRecord {
  std::uint32_t physical_tile;
  std::uint64_t offset;
  std::uint32_t duration;
  std::uint32_t phase;
  std::uint32_t epoch;
  std::string kind;
  std::string operation;
  std::string kernel;
  std::vector<MetadataEntry> metadata;

  friend bool operator==(const SampleRecord&, const SampleRecord&) = default;
};

struct GroupSummary {
  std::string name;
  std::map<std::string, std::string> dimensions;
  std::size_t sample_count;
  std::size_t tile_count;
  std::size_t phase_count;
  std::uint64_t phase_cycles;  // cycles during which at least one sample of the group runs
  double phase_ms;
  std::uint64_t work_cycles;  // sum of the sample durations
  double average_active_tiles;
  double mean_cycles;
  std::uint32_t p50_cycles;
  std::uint32_t p95_cycles;
  std::uint32_t maximum_cycles;
  std::uint64_t first_offset;
  std::uint64_t last_offset;
  // The members below have defaults so that summaries written before them still build whole.
  std::uint32_t p99_cycles = 0;
  // Population standard deviation of the durations: sqrt(n * sum(d^2) - sum(d)^2) / n, the
  // radicand computed exactly in integers and converted to double once.
  double stddev_cycles = 0.0;
  // Counts of the durations in [0, 1), [1, 2), [2, 4), [4, 8), ... up to the bucket of the
  // maximum; empty unless the query asks for it.
  std::vector<std::uint64_t> histogram = {};

  friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

struct QueryReport {
  std::uint64_t clock_hz;
  std::size_t tile_count;
  std::size_t sample_count;
  std::size_t matched_sample_count;
  std::uint64_t profile_span_cycles;
  double profile_span_ms;
  std::optional<std::uint64_t> at_offset;
  std::vector<GroupSummary> groups;
  std::vector<SampleRecord> samples;

  friend bool operator==(const QueryReport&, const QueryReport&) = default;
};

// Answers `query` over `report`. Pure: reads both, keeps nothing, and may run on many threads at
// once over the same inputs. Samples of zero length on the cropped timeline are counted in
// `sample_count` only. With a window, every figure of a group and every listed sample uses the
// clipped spans, `matched_sample_count` counts the samples that overlap the window, and the
// report-wide figures stay those of the whole profile.
// Throws std::invalid_argument, before reading the report, when the window is empty
// (`from >= to`); a query without a window never throws it.
[[nodiscard]] QueryReport query(const norv_package::ProfileReport& report, const Query& query);

// The same answer read from columns in place: equal to `query(to_records(columns), query)`.
[[nodiscard]] QueryReport query(const ProfileColumns& columns, const Query& query);

/* The same answer again, each part of the tiles run on its own into a partial answer by up to
 * `threads` threads (0 counts as 1), the partial answers merged in the order of the parts: equal
 * to the answer in one part whatever the partition and the number of threads. The parts must
 * follow each other from tile 0 to the last tile; some may be empty. Throws
 * std::invalid_argument, before reading the columns, when they do not, or for an empty window. */
[[nodiscard]] QueryReport query(const ProfileColumns& columns, const Query& query,
                                std::span<const TileRange> parts, std::size_t threads);

}  // namespace norv_profile
