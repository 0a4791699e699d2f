#include <norv_profile/query.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <norv_profile/filter.hpp>
#include <norv_profile/statistics.hpp>
#include <norv_profile/timeline.hpp>

#include "distinct_phases.hpp"
#include "flat_hash.hpp"
#include "group_identity.hpp"
#include "packed_spans.hpp"
#include "placement.hpp"
#include "rank.hpp"
#include "selector.hpp"
#include "span_log.hpp"

namespace norv_profile {
namespace {

/* The state of one group during the pass. Spans are kept packed (see packed_spans.hpp), which
 * also carries every duration; distinct phase/epoch pairs are counted by their numbers behind a
 * check against the previous sample's number, since samples of one phase tend to come in runs.
 * Distinct tiles need no set when no physical tile repeats in the report: the pass visits each
 * report tile once, so every change of report position is a new tile. Otherwise they go to a
 * set, and only one of `tiles` and `tile_visits` is ever non-zero. Offsets are counted from the
 * query's origin (see Origin), which keeps them below 2^32 as the packing needs. */
struct Accumulator {
  // What the pass touches per sample comes first, together in a few cache lines; the key last.
  detail::SpanLog spans;
  std::size_t last_position = std::numeric_limits<std::size_t>::max();
  std::size_t tile_visits = 0;
  std::uint64_t last_start = 0;
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset;
  std::uint64_t last_offset = 0;
  std::uint32_t maximum_cycles = 0;
  std::uint32_t last_phase = 0;
  bool in_order = true;  // every span starts no earlier than the one before
  detail::PhaseSet phases;
  detail::FlatCountingSet tiles;
  GroupKey key;

  Accumulator(GroupKey group_key, std::uint64_t offset)
      : first_offset(offset), key(std::move(group_key)) {}

  void add(std::uint64_t offset, std::uint32_t sample_duration, std::uint32_t tile,
           std::size_t position, bool tiles_unique, std::uint32_t phase) {
    spans.push_back(detail::pack_span(offset, sample_duration));
    in_order = in_order && offset >= last_start;
    last_start = offset;
    if (position != last_position) {
      last_position = position;
      if (tiles_unique) {
        ++tile_visits;
      } else {
        tiles.insert(tile);
      }
    }
    if (phase != last_phase || spans.size() == 1) {
      phases.insert(phase);
      last_phase = phase;
    }
    work_cycles += sample_duration;
    first_offset = std::min(first_offset, offset);
    last_offset = std::max(last_offset, offset + sample_duration);
    maximum_cycles = std::max(maximum_cycles, sample_duration);
  }
};

/* Where a query's group offsets are counted from: the window's start, or the timeline's. A sample
 * starts below 2^32 on the timeline, so a clipped sample starts below 2^32 after the window's
 * start: either at it, or at its own start, no later than the window's. */
struct Origin {
  std::uint64_t offset;

  explicit Origin(const Query& query) : offset(query.window ? query.window->from : 0) {}
  [[nodiscard]] std::uint64_t relative(std::uint64_t timeline_offset) const {
    return timeline_offset - offset;
  }
  [[nodiscard]] std::uint64_t absolute(std::uint64_t relative_offset) const {
    return relative_offset + offset;
  }
};

// Buffers reused across the groups of one query.
struct Scratch {
  std::vector<std::uint64_t> words;  // the bitmap, the counts of durations, the radix sort's
  std::vector<std::uint64_t> spans;  // a contiguous copy of one group's spans, when needed
};

// The lower nearest-rank percentiles a summary reports, in the order of its fields.
constexpr std::array<std::size_t, 3> kSummaryPercentages = {50, 95, 99};

/* What the spread of a group's durations is computed from: the sum of their squares, exact in
 * 128 bits (below n * 2^64), and when asked their counts in the buckets [0, 1), [1, 2), [2, 4),
 * ..., where a duration's bucket is its bit width. Durations are added with a multiplicity, so
 * that the counts of the percentiles serve as well as a list. */
class DurationSpread {
 public:
  DurationSpread(std::uint32_t maximum, bool histogram)
      : histogram_(histogram ? static_cast<std::size_t>(std::bit_width(maximum)) + 1 : 0, 0) {}

  void add(std::uint32_t duration, std::uint64_t count) {
    // A square of 32 bits fits in 64; only the product with the count needs 128.
    const std::uint64_t square = std::uint64_t{duration} * duration;
    squares_ += Wide{square} * count;
    if (!histogram_.empty()) {
      histogram_[static_cast<std::size_t>(std::bit_width(duration))] += count;
    }
  }

  // sqrt(n * sum(d^2) - sum(d)^2) / n, the radicand exact: below n^2 * 2^64, in 128 bits for any
  // group of fewer than 2^32 samples, where the sum of durations fits its 64 bits.
  [[nodiscard]] double population_stddev(std::uint64_t samples, std::uint64_t sum) const {
    const Wide radicand = Wide{samples} * squares_ - Wide{sum} * sum;
    return std::sqrt(static_cast<double>(radicand)) / static_cast<double>(samples);
  }

  // The maximum's bucket is the last one, so no trailing bucket is empty.
  [[nodiscard]] std::vector<std::uint64_t> take_histogram() { return std::move(histogram_); }

 private:
  __extension__ using Wide = unsigned __int128;
  Wide squares_ = 0;
  std::vector<std::uint64_t> histogram_;
};

// Consumes the accumulator.
GroupSummary summarize(Accumulator& group, std::uint64_t clock_hz, const Origin& origin,
                       bool histogram, Scratch& scratch) {
  const detail::SpanLog& spans = group.spans;
  const std::size_t samples = spans.size();
  bool copied = false;
  const auto copy_spans = [&] {
    if (!copied) {
      scratch.spans.assign(spans.begin(), spans.end());
      copied = true;
    }
  };

  // Spans of one tile arrive in order, so a group of one tile is often sorted already. Otherwise
  // a bitmap over the group's range needs no sort, when the range is small next to the count of
  // spans; the radix sort of a contiguous copy is the general case.
  std::uint64_t phase_cycles = 0;
  const std::uint64_t range = group.last_offset - group.first_offset;
  if (group.in_order) {
    phase_cycles = detail::sorted_union_length(spans);
  } else if (range / 64 <= samples) {
    phase_cycles =
        detail::covered_length(spans, group.first_offset, group.last_offset, scratch.words);
  } else {
    copy_spans();
    detail::sort_by_offset(scratch.spans, scratch.words);
    phase_cycles = detail::sorted_union_length(scratch.spans);
  }

  // Short durations, the common case, are counted; otherwise the percentiles select on the
  // duration halves of a contiguous copy.
  std::array<std::uint32_t, kSummaryPercentages.size()> ranks{};
  DurationSpread spread(group.maximum_cycles, histogram);
  if (group.maximum_cycles <= samples) {
    ranks = detail::count_ranks(spans, detail::span_duration, group.maximum_cycles,
                                kSummaryPercentages, scratch.words);
    for (std::uint32_t duration = 0; duration <= group.maximum_cycles; ++duration) {
      spread.add(duration, scratch.words[duration]);
    }
  } else {
    copy_spans();
    const auto selected = detail::select_ranks(
        std::span(scratch.spans), kSummaryPercentages, [](std::uint64_t left, std::uint64_t right) {
          return detail::span_duration(left) < detail::span_duration(right);
        });
    std::transform(selected.begin(), selected.end(), ranks.begin(), detail::span_duration);
    for (const std::uint64_t span : scratch.spans) {
      spread.add(detail::span_duration(span), 1);
    }
  }

  return GroupSummary{
      .name = std::move(group.key.name),
      .dimensions = std::move(group.key.dimensions),
      .sample_count = samples,
      .tile_count = group.tiles.size() + group.tile_visits,
      .phase_count = group.phases.size(),
      .phase_cycles = phase_cycles,
      .phase_ms = cycles_to_ms(phase_cycles, clock_hz),
      .work_cycles = group.work_cycles,
      .average_active_tiles = phase_cycles == 0 ? 0.0
                                                : static_cast<double>(group.work_cycles) /
                                                      static_cast<double>(phase_cycles),
      .mean_cycles = static_cast<double>(group.work_cycles) / static_cast<double>(samples),
      .p50_cycles = ranks[0],
      .p95_cycles = ranks[1],
      .maximum_cycles = group.maximum_cycles,
      .first_offset = origin.absolute(group.first_offset),
      .last_offset = origin.absolute(group.last_offset),
      .p99_cycles = ranks[2],
      .stddev_cycles = spread.population_stddev(samples, group.work_cycles),
      .histogram = spread.take_histogram(),
  };
}

struct Candidate {
  std::uint64_t offset;
  std::uint32_t tile;
  std::uint32_t duration;
  std::size_t pass;  // position in the pass: the last key, so that the order is total and stable
  const CycleSample* sample;
};

// Longest first, then tile and offset ascending, then pass order: a stable sort's order.
bool listed_before(const Candidate& left, const Candidate& right) {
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

  void offer(const Candidate& candidate) {
    if (limit_ == 0 || (barred_ && !listed_before(candidate, bar_))) {
      return;
    }
    kept_.push_back(candidate);
    if (kept_.size() == capacity_) {
      keep_best();
      bar_ = *std::max_element(kept_.begin(), kept_.end(), listed_before);
      barred_ = true;
    }
  }

  std::vector<SampleRecord> records() {
    keep_best();
    std::sort(kept_.begin(), kept_.end(), listed_before);
    std::vector<SampleRecord> records;
    records.reserve(kept_.size());
    for (const Candidate& candidate : kept_) {
      const ProfileStep& step = candidate.sample->step;
      std::vector<MetadataEntry> metadata;
      metadata.reserve(step.metadata.size());
      for (const ProfileMetadata& entry : step.metadata) {
        metadata.push_back({entry.name, entry.value});
      }
      records.push_back({
          .physical_tile = candidate.tile,
          .offset = candidate.offset,
          .duration = candidate.duration,
          .phase = step.phase,
          .epoch = step.epoch,
          .kind = std::string(kind_name(*candidate.sample)),
          .operation = step.operation,
          .kernel = step.kernel,
          .metadata = std::move(metadata),
      });
    }
    return records;
  }

 private:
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

// Groups samples under their identity and owns the accumulators, in order of first appearance.
class Groups {
 public:
  explicit Groups(const Query& query)
      : query_(query),
        metadata_key_(detail::metadata_key(query)),
        by_number_(detail::groups_by_number(query.group_by)) {}

  // Runs once per selected sample, so it is kept inline in the pass; the rare path that creates
  // a group is not.
  [[gnu::always_inline]] Accumulator& of(std::uint32_t tile, const CycleSample& sample,
                                         std::uint64_t offset) {
    bool inserted = false;
    const auto next = static_cast<std::uint32_t>(accumulators_.size());
    std::uint32_t index = 0;
    if (by_number_) {
      // Consecutive samples mostly share their tile and often their phase: the previous answer
      // stands until the number changes.
      const std::uint64_t number = detail::number_identity(query_.group_by, tile, sample);
      if (number == last_number_ && next != 0) {
        return accumulators_[last_number_index_];
      }
      index = by_number_index_.find_or_insert(number, next, inserted);
      last_number_ = number;
      last_number_index_ = index;
    } else {
      const detail::TextIdentity identity =
          detail::text_identity(query_.group_by, metadata_key_, sample);
      if (identity.constant != detail::kNotConstant &&
          constant_groups_[identity.constant] != kNone) {
        return accumulators_[constant_groups_[identity.constant]];
      }
      // A constant's group goes through the index once, so that a report text equal to the
      // constant still finds the same group.
      index = by_text_index_.find_or_insert(identity.text, next, inserted);
      if (identity.constant != detail::kNotConstant) {
        constant_groups_[identity.constant] = index;
      }
    }
    if (inserted) {
      add_group(tile, sample, offset);
    }
    return accumulators_[index];
  }

  std::vector<GroupSummary> summaries(std::uint64_t clock_hz, const Origin& origin) {
    std::vector<GroupSummary> summaries;
    summaries.reserve(accumulators_.size());
    Scratch scratch;
    for (Accumulator& group : accumulators_) {
      summaries.push_back(summarize(group, clock_hz, origin, query_.histogram, scratch));
      group = Accumulator({}, 0);  // release the group's memory as soon as it is summarised
    }
    return summaries;
  }

 private:
  // The only place where a group's texts are built: at its first sample in pass order.
  [[gnu::noinline]] void add_group(std::uint32_t tile, const CycleSample& sample,
                                   std::uint64_t offset) {
    accumulators_.emplace_back(group_key(query_, tile, sample), offset);
  }

  const Query& query_;
  std::string_view metadata_key_;
  bool by_number_;
  detail::FlatIndex<std::string_view> by_text_index_;
  detail::FlatIndex<std::uint64_t> by_number_index_;
  std::uint64_t last_number_ = 0;  // meaningful once a group exists
  std::uint32_t last_number_index_ = 0;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::array<std::uint32_t, detail::kConstantNames.size()> constant_groups_ = [] {
    std::array<std::uint32_t, detail::kConstantNames.size()> none{};
    none.fill(kNone);
    return none;
  }();
  std::vector<Accumulator> accumulators_;
};

}  // namespace

QueryReport query(const norv_package::ProfileReport& report, const Query& query) {
  if (query.window && query.window->from >= query.window->to) {
    throw std::invalid_argument("query window [" + std::to_string(query.window->from) + ", " +
                                std::to_string(query.window->to) +
                                "): the start must be below the end");
  }
  std::size_t sample_count = 0;
  for (const TileProfile& tile : report.tiles) {
    sample_count += tile.samples.size();
  }
  const std::uint32_t shared_base = cycle_origin(report);
  const std::uint64_t crop =
      query.shared_clock ? 0 : initial_sample_entry_span(report, shared_base);

  const detail::Selector selector(query);
  const Origin origin(query);
  Groups groups(query);
  Listing listing(query.sample_limit);
  std::size_t matched_sample_count = 0;
  std::uint64_t profile_span_cycles = 0;

  detail::PhaseNumbers phase_numbers;

  std::vector<std::uint32_t> physical_tiles;
  physical_tiles.reserve(report.tiles.size());
  for (const TileProfile& tile : report.tiles) {
    physical_tiles.push_back(tile.physical_tile);
  }
  std::sort(physical_tiles.begin(), physical_tiles.end());
  const bool tiles_unique =
      std::adjacent_find(physical_tiles.begin(), physical_tiles.end()) == physical_tiles.end();

  // One pass serves the profile span, which takes every sample, and the selection.
  for (std::size_t position = 0; position < report.tiles.size(); ++position) {
    const TileProfile& tile = report.tiles[position];
    const bool tile_selected = selector.selects_tile(tile.physical_tile);
    for (const CycleSample& sample : tile.samples) {
      detail::Placement placed = detail::place(sample, shared_base, crop);
      profile_span_cycles = std::max(profile_span_cycles, placed.end);
      if (!tile_selected || placed.duration == 0 ||
          !selector.selects(sample, placed.offset, placed.duration)) {
        continue;
      }
      // The filters see the whole sample, so that windows partitioning the timeline partition
      // every figure too; what is counted is the part inside the window.
      if (query.window) {
        placed = detail::clip(placed, query.window->from, query.window->to);
        if (placed.duration == 0) {
          continue;
        }
      }
      const std::uint32_t phase =
          phase_numbers.of(std::uint64_t{sample.step.phase} << 32 | sample.step.epoch);
      const std::uint64_t relative = origin.relative(placed.offset);
      groups.of(tile.physical_tile, sample, relative)
          .add(relative, placed.duration, tile.physical_tile, position, tiles_unique, phase);
      listing.offer(
          {placed.offset, tile.physical_tile, placed.duration, matched_sample_count, &sample});
      ++matched_sample_count;
    }
  }

  std::vector<GroupSummary> summaries = groups.summaries(report.clock_hz, origin);
  std::sort(summaries.begin(), summaries.end(),
            [&](const GroupSummary& left, const GroupSummary& right) {
              return compare_groups(query.sort_by, left, right) < 0;
            });
  if (query.limit && *query.limit < summaries.size()) {
    summaries.erase(summaries.begin() + static_cast<std::ptrdiff_t>(*query.limit), summaries.end());
  }

  return QueryReport{
      .clock_hz = report.clock_hz,
      .tile_count = report.tiles.size(),
      .sample_count = sample_count,
      .matched_sample_count = matched_sample_count,
      .profile_span_cycles = profile_span_cycles,
      .profile_span_ms = cycles_to_ms(profile_span_cycles, report.clock_hz),
      .at_offset = query.at_offset,
      .groups = std::move(summaries),
      .samples = listing.records(),
  };
}

}  // namespace norv_profile
