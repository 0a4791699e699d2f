#include <norv_profile/query.hpp>
#include <norv_profile/query_partial.hpp>
#include <norv_profile/selection.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <norv_profile/filter.hpp>
#include <norv_profile/statistics.hpp>
#include <norv_profile/timeline.hpp>

#include "byte_io.hpp"
#include "distinct_phases.hpp"
#include "flat_hash.hpp"
#include "for_each_job.hpp"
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

  // Runs once per selected sample, kept inline in the pass like Groups::of.
  [[gnu::always_inline]] void add(std::uint64_t offset, std::uint32_t sample_duration,
                                  std::uint32_t tile, std::size_t position, bool tiles_unique,
                                  std::uint32_t phase) {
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

  /* Takes in the samples of `later`, a group of the same identity from a later part of the
   * tiles, as if the pass had gone on into them: the spans follow in their order, and the phase
   * numbers of that part's pass are translated by `number` into this one's. */
  template <typename Number>
  void merge(Accumulator& later, Number number) {
    in_order = in_order && detail::span_offset(*later.spans.begin()) >= last_start;
    spans.append(later.spans);
    in_order = in_order && later.in_order;
    last_start = later.last_start;
    last_position = later.last_position;
    tile_visits += later.tile_visits;
    later.tiles.for_each([&](std::uint64_t tile) { tiles.insert(tile); });
    later.phases.for_each([&](std::uint32_t phase) { phases.insert(number(phase)); });
    last_phase = number(later.last_phase);
    work_cycles += later.work_cycles;
    first_offset = std::min(first_offset, later.first_offset);
    last_offset = std::max(last_offset, later.last_offset);
    maximum_cycles = std::max(maximum_cycles, later.maximum_cycles);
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
  if (detail::counting_pays(group.maximum_cycles, samples)) {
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
      .kind = std::string(detail::kind_identity(kind).text),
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
  [[gnu::always_inline]] void offer(const Candidate& candidate) {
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
      offer(candidate);
    }
    std::vector<Candidate>().swap(later.kept_);
  }

  // The candidates that can still be listed, unordered.
  [[nodiscard]] const std::vector<Candidate>& kept() {
    keep_best();
    return kept_;
  }

  void write(detail::ByteOutput& out) const {
    out.number(static_cast<std::uint64_t>(kept_.size()));
    for (const Candidate& candidate : kept_) {
      write_candidate(out, candidate);
    }
    out.number(static_cast<std::uint8_t>(barred_ ? 1 : 0));
    if (barred_) {
      write_candidate(out, bar_);
    }
  }

  void read(detail::ByteInput& in) {
    const std::uint64_t kept = in.count(kCandidateBytes, "the listed samples");
    if (kept > limit_) {
      in.refuse("more listed samples than the query lists");
    }
    for (std::uint64_t at = 0; at < kept; ++at) {
      kept_.push_back(read_candidate(in));
    }
    barred_ = in.flag("the listing's bar");
    if (barred_) {
      bar_ = read_candidate(in);
    }
  }

  // `describe(candidate)` makes the record of a kept candidate.
  template <typename Describe>
  std::vector<SampleRecord> records(Describe describe) {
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

  static constexpr std::size_t kCandidateBytes = 8 + 4 + 4 + 8 + 8 + 8;

  static void write_candidate(detail::ByteOutput& out, const Candidate& candidate) {
    out.number(candidate.offset);
    out.number(candidate.tile);
    out.number(candidate.duration);
    out.number(static_cast<std::uint64_t>(candidate.pass));
    out.number(static_cast<std::uint64_t>(candidate.position));
    out.number(static_cast<std::uint64_t>(candidate.index));
  }
  static Candidate read_candidate(detail::ByteInput& in) {
    Candidate candidate{};
    candidate.offset = in.number<std::uint64_t>("a listed sample");
    candidate.tile = in.number<std::uint32_t>("a listed sample");
    candidate.duration = in.number<std::uint32_t>("a listed sample");
    candidate.pass = in.number<std::uint64_t>("a listed sample");
    candidate.position = in.number<std::uint64_t>("a listed sample");
    candidate.index = in.number<std::uint64_t>("a listed sample");
    return candidate;
  }

  std::size_t limit_;
  std::size_t capacity_;
  std::vector<Candidate> kept_;
  Candidate bar_{};
  bool barred_ = false;  // once the buffer was cut to the limit: `bar_` is its worst candidate
};

/* Groups samples under their identity and owns the accumulators, in order of first appearance.
 * A sample names its group through `text_group` or the numbers of `number_identity`; a pass
 * over columns also remembers the group of each dictionary id it has met (`of_id`). */
class Groups {
 public:
  explicit Groups(const Query& query)
      : query_(query),
        metadata_key_(detail::metadata_key(query)),
        by_number_(detail::groups_by_number(query.group_by)) {}

  [[nodiscard]] GroupBy group_by() const { return query_.group_by; }
  [[nodiscard]] std::string_view metadata_key() const { return metadata_key_; }

  // Runs once per selected sample, so it is kept inline in the pass; the rare path that creates
  // a group is not. `phase_number` is the query's number of the sample's (phase, epoch) pair.
  template <typename Sample>
  [[gnu::always_inline]] Accumulator& of(std::uint32_t tile, const Sample& sample,
                                         std::uint64_t offset, std::uint32_t phase_number) {
    return accumulators_[index_of(tile, sample, offset, phase_number)];
  }

  // The number of the sample's group, in order of first appearance.
  template <typename Sample>
  [[gnu::always_inline]] std::uint32_t index_of(std::uint32_t tile, const Sample& sample,
                                                std::uint64_t offset, std::uint32_t phase_number) {
    if (by_number_) {
      if (query_.group_by == GroupBy::Phase) {
        return of_phase_number(phase_number, tile, sample.phase(), sample.epoch(), offset);
      }
      // Consecutive samples mostly share their tile: the previous answer stands until it changes.
      const std::uint64_t number =
          detail::number_identity(query_.group_by, tile, sample.phase(), sample.epoch());
      if (number == last_number_ && !accumulators_.empty()) {
        return last_number_index_;
      }
      last_number_ = number;
      last_number_index_ = of_number(number, tile, sample.phase(), sample.epoch(), offset);
      return last_number_index_;
    }
    return sample.text_group(*this, tile, offset);
  }

  [[nodiscard]] std::size_t size() const { return accumulators_.size(); }
  // What GroupSummary::name will call group `index`.
  [[nodiscard]] const std::string& name(std::size_t index) const {
    return accumulators_[index].key.name;
  }

  [[gnu::always_inline]] std::uint32_t of_text(const detail::TextIdentity& identity,
                                               std::uint32_t tile, std::uint32_t phase,
                                               std::uint32_t epoch, std::uint64_t offset) {
    if (identity.constant != detail::kNotConstant && constant_groups_[identity.constant] != kNone) {
      return constant_groups_[identity.constant];
    }
    // A constant's group goes through the index once, so that a report text equal to the
    // constant still finds the same group.
    bool inserted = false;
    const std::uint32_t index = by_text_index_.find_or_insert(
        identity.text, static_cast<std::uint32_t>(accumulators_.size()), inserted);
    if (identity.constant != detail::kNotConstant) {
      constant_groups_[identity.constant] = index;
    }
    if (inserted) {
      add_group({0, identity}, tile, phase, epoch, offset);
    }
    return index;
  }

  // The group of dictionary entry `id`, whose identity `identity()` gives the first time.
  template <typename Identity>
  [[gnu::always_inline]] std::uint32_t of_id(std::uint32_t id, Identity identity,
                                             std::uint32_t tile, std::uint32_t phase,
                                             std::uint32_t epoch, std::uint64_t offset) {
    if (id < by_id_.size() && by_id_[id] != kNone) {
      return by_id_[id];
    }
    if (id >= by_id_.size()) {
      by_id_.resize(std::size_t{id} + 1, kNone);
    }
    return by_id_[id] = of_text(identity(), tile, phase, epoch, offset);
  }

  // Takes in the groups of a later part (see Accumulator::merge), the new ones after these.
  template <typename Number>
  void merge(Groups& later, Number number) {
    for (std::size_t at = 0; at < later.accumulators_.size(); ++at) {
      const Identity& identity = later.identities_[at];
      Accumulator& group = later.accumulators_[at];
      bool inserted = false;
      const auto next = static_cast<std::uint32_t>(accumulators_.size());
      const std::uint32_t index =
          by_number_ ? by_number_index_.find_or_insert(identity.number, next, inserted)
                     : by_text_index_.find_or_insert(identity.text.text, next, inserted);
      if (inserted) {
        identities_.push_back(identity);
        accumulators_.push_back(Accumulator(std::move(group.key), group.first_offset));
      }
      accumulators_[index].merge(group, number);
    }
    later.accumulators_.clear();
  }

  /* Copies the texts that name the groups, views into the profile so far, to `storage`, so that
   * the groups outlive the profile; the index is rebuilt over the copies. */
  void own_texts(std::vector<std::unique_ptr<std::string>>& storage) {
    by_id_.clear();
    if (by_number_) {
      return;
    }
    by_text_index_ = {};
    for (std::size_t at = 0; at < identities_.size(); ++at) {
      detail::TextIdentity& text = identities_[at].text;
      if (text.constant == detail::kNotConstant) {
        text.text = *storage.emplace_back(std::make_unique<std::string>(text.text));
      }
      bool inserted = false;
      by_text_index_.find_or_insert(text.text, static_cast<std::uint32_t>(at), inserted);
    }
  }

  void write(detail::ByteOutput& out) const {
    out.number(static_cast<std::uint64_t>(accumulators_.size()));
    for (std::size_t at = 0; at < accumulators_.size(); ++at) {
      // A group is named by its number or by its text, one of the constants or any other.
      const Identity& identity = identities_[at];
      if (by_number_) {
        out.number(identity.number);
      } else {
        out.number(static_cast<std::uint64_t>(identity.text.constant));
        if (identity.text.constant == detail::kNotConstant) {
          out.text(identity.text.text);
        }
      }
      write_accumulator(out, accumulators_[at]);
    }
  }

  /* Reads the groups `write` wrote into these, which must be empty, their texts into `storage`;
   * `phases` is the number of phase numbers of the answer they belong to. */
  void read(detail::ByteInput& in, std::size_t phases,
            std::vector<std::unique_ptr<std::string>>& storage) {
    // The smallest group: an identity, an empty name, one span, one phase, no tile.
    const std::uint64_t groups = in.count(8 + 4 + 4 + 8 + 8 + 8 + 8 + 4 + 8 + 4 + 8, "the groups");
    for (std::uint64_t at = 0; at < groups; ++at) {
      Identity identity{0, {}};
      if (by_number_) {
        identity.number = in.number<std::uint64_t>("a group's number");
      } else if (const auto constant = in.number<std::uint64_t>("a group's constant");
                 constant == std::numeric_limits<std::uint64_t>::max()) {
        identity.text = {*storage.emplace_back(std::make_unique<std::string>(in.text("a group"))),
                         detail::kNotConstant};
      } else if (constant < detail::kConstantNames.size()) {
        identity.text = {detail::kConstantNames[constant], static_cast<std::size_t>(constant)};
      } else {
        in.refuse("a group's constant is none");
      }
      bool inserted = false;
      const auto next = static_cast<std::uint32_t>(accumulators_.size());
      if (by_number_) {
        by_number_index_.find_or_insert(identity.number, next, inserted);
      } else {
        by_text_index_.find_or_insert(identity.text.text, next, inserted);
      }
      if (!inserted) {
        in.refuse("two groups of one identity");
      }
      identities_.push_back(identity);
      accumulators_.push_back(read_accumulator(in, phases));
    }
  }

  // Groups are summarised apart from each other, so on several threads alike.
  std::vector<GroupSummary> summaries(std::uint64_t clock_hz, const Origin& origin,
                                      std::size_t threads) {
    std::vector<GroupSummary> summaries(accumulators_.size());
    std::vector<Scratch> scratch(std::max<std::size_t>(1, threads));
    detail::for_each_job(accumulators_.size(), threads, [&](std::size_t index, std::size_t worker) {
      Accumulator& group = accumulators_[index];
      summaries[index] = summarize(group, clock_hz, origin, query_.histogram, scratch[worker]);
      group = Accumulator({}, 0);  // release the group's memory as soon as it is summarised
    });
    return summaries;
  }

 private:
  struct Identity {
    std::uint64_t number;
    detail::TextIdentity text;
  };

  static void write_accumulator(detail::ByteOutput& out, const Accumulator& group) {
    out.text(group.key.name);
    out.number(static_cast<std::uint32_t>(group.key.dimensions.size()));
    for (const auto& [name, value] : group.key.dimensions) {
      out.text(name);
      out.text(value);
    }
    out.number(static_cast<std::uint64_t>(group.spans.size()));
    for (const std::uint64_t span : group.spans) {
      out.number(span);
    }
    out.number(static_cast<std::uint64_t>(group.last_position));
    out.number(static_cast<std::uint64_t>(group.tile_visits));
    out.number(group.last_phase);
    std::vector<std::uint32_t> phases;
    group.phases.for_each([&](std::uint32_t phase) { phases.push_back(phase); });
    std::sort(phases.begin(), phases.end());
    out.number(static_cast<std::uint64_t>(phases.size()));
    for (const std::uint32_t phase : phases) {
      out.number(phase);
    }
    std::vector<std::uint64_t> tiles;
    group.tiles.for_each([&](std::uint64_t tile) { tiles.push_back(tile); });
    std::sort(tiles.begin(), tiles.end());
    out.number(static_cast<std::uint64_t>(tiles.size()));
    for (const std::uint64_t tile : tiles) {
      out.number(static_cast<std::uint32_t>(tile));
    }
  }

  /* What follows from the spans (the sum and the maximum of the durations, the first and last
   * offset, whether they come in order) is worked out from them again rather than read, so that
   * nothing the summary relies on can disagree with them. */
  static Accumulator read_accumulator(detail::ByteInput& in, std::size_t phases) {
    GroupKey key{in.text("a group's name"), {}};
    const auto dimensions = in.number<std::uint32_t>("a group's dimensions");
    for (std::uint32_t at = 0; at < dimensions; ++at) {
      std::string name = in.text("a dimension's name");
      std::string value = in.text("a dimension's value");
      if (!key.dimensions.empty() && name <= key.dimensions.rbegin()->first) {
        in.refuse("dimensions out of order");
      }
      key.dimensions.emplace_hint(key.dimensions.end(), std::move(name), std::move(value));
    }
    const std::uint64_t spans = in.count(8, "a group's spans");
    if (spans == 0) {
      in.refuse("a group without samples");
    }
    Accumulator group(std::move(key), std::numeric_limits<std::uint64_t>::max());
    for (std::uint64_t at = 0; at < spans; ++at) {
      const auto span = in.number<std::uint64_t>("a span");
      const std::uint64_t offset = detail::span_offset(span);
      const std::uint32_t duration = detail::span_duration(span);
      if (duration == 0) {
        in.refuse("a span of no length");
      }
      group.spans.push_back(span);
      group.in_order = group.in_order && offset >= group.last_start;
      group.last_start = offset;
      group.work_cycles += duration;
      group.first_offset = std::min(group.first_offset, offset);
      group.last_offset = std::max(group.last_offset, offset + duration);
      group.maximum_cycles = std::max(group.maximum_cycles, duration);
    }
    group.last_position = in.number<std::uint64_t>("a group's last tile");
    group.tile_visits = in.number<std::uint64_t>("a group's tile visits");
    group.last_phase = in.number<std::uint32_t>("a group's last phase");
    const std::uint64_t phase_count = in.count(4, "a group's phases");
    std::uint32_t previous = 0;
    for (std::uint64_t at = 0; at < phase_count; ++at) {
      const auto phase = in.number<std::uint32_t>("a group's phase");
      if (phase >= phases || (at > 0 && phase <= previous)) {
        in.refuse("a group's phases out of order or unknown");
      }
      group.phases.insert(phase);
      previous = phase;
    }
    if (phase_count == 0 || group.last_phase >= phases) {
      in.refuse("a group's last phase unknown");
    }
    const std::uint64_t tile_count = in.count(4, "a group's tiles");
    std::uint32_t previous_tile = 0;
    for (std::uint64_t at = 0; at < tile_count; ++at) {
      const auto tile = in.number<std::uint32_t>("a group's tile");
      if (at > 0 && tile <= previous_tile) {
        in.refuse("a group's tiles out of order");
      }
      group.tiles.insert(tile);
      previous_tile = tile;
    }
    return group;
  }

  // Inline like `of`: in a grouping by phase the number changes at most samples.
  [[gnu::always_inline]] std::uint32_t of_number(std::uint64_t number, std::uint32_t tile,
                                                 std::uint32_t phase, std::uint32_t epoch,
                                                 std::uint64_t offset) {
    bool inserted = false;
    const std::uint32_t index = by_number_index_.find_or_insert(
        number, static_cast<std::uint32_t>(accumulators_.size()), inserted);
    if (inserted) {
      add_group({number, {}}, tile, phase, epoch, offset);
    }
    return index;
  }

  /* A phase group by the number of its pair, which the pass has found already: the numbers are
   * dense, so a vector answers what the index would, without hashing at every change of phase.
   * Numbers stay valid through merges (a merge only adds numbers), so the vector does too. */
  [[gnu::always_inline]] std::uint32_t of_phase_number(std::uint32_t phase_number,
                                                       std::uint32_t tile, std::uint32_t phase,
                                                       std::uint32_t epoch, std::uint64_t offset) {
    if (phase_number < by_phase_number_.size() && by_phase_number_[phase_number] != kNone) {
      return by_phase_number_[phase_number];
    }
    return add_phase_number(phase_number, tile, phase, epoch, offset);
  }

  [[gnu::noinline]] std::uint32_t add_phase_number(std::uint32_t phase_number, std::uint32_t tile,
                                                   std::uint32_t phase, std::uint32_t epoch,
                                                   std::uint64_t offset) {
    if (phase_number >= by_phase_number_.size()) {
      by_phase_number_.resize(std::size_t{phase_number} + 1, kNone);
    }
    return by_phase_number_[phase_number] =
               of_number(detail::number_identity(GroupBy::Phase, tile, phase, epoch), tile, phase,
                         epoch, offset);
  }

  // The only place where a group's texts are built: at its first sample in pass order.
  [[gnu::noinline]] void add_group(const Identity& identity, std::uint32_t tile,
                                   std::uint32_t phase, std::uint32_t epoch, std::uint64_t offset) {
    identities_.push_back(identity);
    accumulators_.emplace_back(detail::group_key(query_, tile, phase, epoch, identity.text.text),
                               offset);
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
  std::vector<std::uint32_t> by_id_;
  std::vector<std::uint32_t> by_phase_number_;
  std::vector<Identity> identities_;  // what names each group, for merging
  std::vector<Accumulator> accumulators_;
};

// What every part of a query shares, read only.
struct Plan {
  const Query& query;
  detail::Selector selector;
  Origin origin;
  std::uint32_t shared_base;
  std::uint64_t crop;
  bool tiles_unique;
};

/* The answer so far of a pass over some tiles: what a part of the tiles yields, and what merging
 * the parts in their order builds up. Whole cache lines of its own: the answers of parts lie side
 * by side, and a pass writes into its answer what the neighbour's pass, on another thread, reads
 * at every sample. */
struct alignas(64) PartialAnswer {
  Groups groups;
  Listing listing;
  detail::PhaseNumbers phase_numbers;
  std::size_t matched_sample_count = 0;
  std::uint64_t profile_span_cycles = 0;

  explicit PartialAnswer(const Query& query) : groups(query), listing(query.sample_limit) {}

  void write(detail::ByteOutput& out) const {
    out.number(static_cast<std::uint64_t>(matched_sample_count));
    out.number(profile_span_cycles);
    out.number(static_cast<std::uint64_t>(phase_numbers.size()));
    for (std::uint32_t number = 0; number < phase_numbers.size(); ++number) {
      out.number(phase_numbers.key(number));
    }
    groups.write(out);
    listing.write(out);
  }

  // Reads what `write` wrote into this answer, which must be new.
  void read(detail::ByteInput& in, std::vector<std::unique_ptr<std::string>>& storage) {
    matched_sample_count = in.number<std::uint64_t>("the count of samples");
    profile_span_cycles = in.number<std::uint64_t>("the profile's span");
    const std::uint64_t phases = in.count(8, "the phases");
    for (std::uint64_t number = 0; number < phases; ++number) {
      if (phase_numbers.of(in.number<std::uint64_t>("a phase")) != number) {
        in.refuse("a phase twice");
      }
    }
    groups.read(in, phase_numbers.size(), storage);
    listing.read(in);
  }

  // Continues this answer with `later`, the answer of the tiles that follow.
  void merge(PartialAnswer& later) {
    std::vector<std::uint32_t> numbers(later.phase_numbers.size());
    for (std::uint32_t number = 0; number < numbers.size(); ++number) {
      numbers[number] = phase_numbers.of(later.phase_numbers.key(number));
    }
    groups.merge(later.groups, [&](std::uint32_t number) { return numbers[number]; });
    listing.merge(later.listing, matched_sample_count);
    matched_sample_count += later.matched_sample_count;
    profile_span_cycles = std::max(profile_span_cycles, later.profile_span_cycles);
  }
};

/* The per-sample selection, once for both forms of a profile. A source hands its samples out
 * tile by tile through a reader, each sample with its readings, its numbers, whether the
 * selector's filters take it (`selected`) and its text group (`text_group`); the records name
 * their texts per sample, the columns answer from what they worked out once per dictionary entry.
 * `take(position, physical_tile, sample, placed)` gets every selected sample, placed on the
 * cropped timeline and clipped to the window; `profile_span_cycles` grows to the end of every
 * sample, selected or not. */
template <typename Source, typename Take>
[[gnu::always_inline]] inline void select_samples(const Source& source, const Plan& plan,
                                                  TileRange range,
                                                  std::uint64_t& profile_span_cycles, Take take) {
  typename Source::Reader reader(source);
  // The plan and the counters are copied to locals for the pass: read through references, they
  // were loaded again after every store to a group, which might have changed them for all the
  // compiler knew (Q2 took 15 to 40 % longer).
  const detail::Selector selector = plan.selector;
  const std::uint32_t shared_base = plan.shared_base;
  const std::uint64_t crop = plan.crop;
  const std::optional<TimeWindow> window = plan.query.window;
  std::uint64_t span = profile_span_cycles;
  for (std::size_t position = range.first; position < range.last; ++position) {
    const std::uint32_t physical_tile = source.physical_tile(position);
    const bool tile_selected = selector.selects_tile(physical_tile);
    reader.for_each(position, tile_selected, [&](const auto& sample) {
      detail::Placement placed =
          detail::place(sample.start_cycle(), sample.end_cycle(), shared_base, crop);
      span = std::max(span, placed.end);
      if (!tile_selected || placed.duration == 0 ||
          !sample.selected(selector, placed.offset, placed.duration)) {
        return;
      }
      // The filters see the whole sample, so that windows partitioning the timeline partition
      // every figure too; what is counted is the part inside the window.
      if (window) {
        placed = detail::clip(placed, window->from, window->to);
        if (placed.duration == 0) {
          return;
        }
      }
      take(position, physical_tile, sample, placed);
    });
  }
  profile_span_cycles = span;
}

// The query's pass over some tiles: every selected sample into its group and the listing.
template <typename Source>
void run_pass(const Source& source, const Plan& plan, TileRange range, PartialAnswer& answer) {
  const Origin origin = plan.origin;
  const bool tiles_unique = plan.tiles_unique;
  std::size_t matched_sample_count = answer.matched_sample_count;
  select_samples(
      source, plan, range, answer.profile_span_cycles,
      [&](std::size_t position, std::uint32_t physical_tile, const auto& sample,
          const detail::Placement& placed) {
        const std::uint32_t phase =
            answer.phase_numbers.of(std::uint64_t{sample.phase()} << 32 | sample.epoch());
        const std::uint64_t relative = origin.relative(placed.offset);
        answer.groups.of(physical_tile, sample, relative, phase)
            .add(relative, placed.duration, physical_tile, position, tiles_unique, phase);
        answer.listing.offer({placed.offset, physical_tile, placed.duration, matched_sample_count,
                              position, sample.index()});
        ++matched_sample_count;
      });
  answer.matched_sample_count = matched_sample_count;
  // The parts of a query wait for their merge: up to a megabyte each of rows is not worth keeping.
  answer.phase_numbers.release_rows();
}

// Records as a source of the pass.
class RecordSource {
 public:
  explicit RecordSource(const ProfileReport& report) : report_(report) {}

  class Sample {
   public:
    Sample(const CycleSample& sample, std::size_t index) : sample_(sample), index_(index) {}
    [[nodiscard]] std::uint32_t start_cycle() const { return sample_.start_cycle; }
    [[nodiscard]] std::uint32_t end_cycle() const { return sample_.end_cycle; }
    [[nodiscard]] std::uint32_t phase() const { return sample_.step.phase; }
    [[nodiscard]] std::uint32_t epoch() const { return sample_.step.epoch; }
    [[nodiscard]] std::size_t index() const { return index_; }
    [[nodiscard]] bool selected(const detail::Selector& selector, std::uint64_t offset,
                                std::uint32_t length) const {
      return selector.selects(sample_, offset, length);
    }
    [[nodiscard, gnu::always_inline]] std::uint32_t text_group(Groups& groups, std::uint32_t tile,
                                                               std::uint64_t offset) const {
      return groups.of_text(
          detail::text_identity(groups.group_by(), groups.metadata_key(), sample_), tile, phase(),
          epoch(), offset);
    }

   private:
    const CycleSample& sample_;
    std::size_t index_;
  };

  class Reader {
   public:
    explicit Reader(const RecordSource& source) : report_(source.report_) {}
    template <typename Visit>
    [[gnu::always_inline]] void for_each(std::size_t position, bool /*tile_selected*/,
                                         Visit visit) {
      const std::vector<CycleSample>& samples = report_.tiles[position].samples;
      for (std::size_t index = 0; index < samples.size(); ++index) {
        visit(Sample(samples[index], index));
      }
    }

   private:
    const ProfileReport& report_;
  };

  [[nodiscard]] std::uint64_t clock_hz() const { return report_.clock_hz; }
  [[nodiscard]] std::size_t tile_count() const { return report_.tiles.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t position) const {
    return report_.tiles[position].physical_tile;
  }
  [[nodiscard]] std::size_t sample_count(std::size_t position) const {
    return report_.tiles[position].samples.size();
  }
  [[nodiscard]] std::uint32_t cycle_origin() const { return norv_profile::cycle_origin(report_); }
  [[nodiscard]] std::uint64_t entry_span(std::uint32_t base) const {
    return initial_sample_entry_span(report_, base);
  }
  [[nodiscard]] SampleRecord describe(const Candidate& candidate) const {
    const ProfileStep& step = report_.tiles[candidate.position].samples[candidate.index].step;
    return listed_record(candidate, step.kind, step.phase, step.epoch, step.operation, step.kernel,
                         step.metadata, detail::entry_texts);
  }

  // Nothing to work out ahead for records.
  void prepare(const detail::Selector& /*selector*/) {}

 private:
  const ProfileReport& report_;
};

/* Columns as a source of the pass. The text filters and the text groups are worked out once per
 * dictionary entry: verdicts per text and per metadata list before the pass, shared by every
 * part, and a group per id as each part meets it. The pass reads each tile in blocks unpacked
 * into the reader's buffers, and only the columns the query needs. */
class ColumnSource {
  // A metadata entry's texts, from the dictionary.
  struct EntryTexts {
    std::span<const std::string_view> texts;
    std::pair<std::string_view, std::string_view> operator()(const MetadataIds& entry) const {
      return {texts[entry.name], texts[entry.value]};
    }
  };

 public:
  ColumnSource(const ProfileColumns& columns, const Query& query)
      : columns_(columns),
        needs_kinds_(query.kind.has_value() || query.group_by == GroupBy::Kind),
        needs_kernels_(query.kernel.has_value() || query.group_by == GroupBy::Kernel),
        needs_operations_(query.operation_contains.has_value() ||
                          query.group_by == GroupBy::Operation),
        needs_lists_(!query.metadata.empty() || query.group_by == GroupBy::Metadata) {}

  void prepare(const detail::Selector& selector) {
    if (selector.selects_every_sample()) {
      return;
    }
    text_verdicts_.resize(columns_.texts.size());
    for (std::size_t id = 0; id < columns_.texts.size(); ++id) {
      const std::string_view text = columns_.texts[id];
      text_verdicts_[id] = static_cast<std::uint8_t>((selector.selects_kernel(text) ? 1 : 0) |
                                                     (selector.selects_operation(text) ? 2 : 0));
    }
    const std::size_t lists = columns_.metadata_list_starts.size() - 1;
    list_verdicts_.resize(lists);
    for (std::size_t list = 0; list < lists; ++list) {
      list_verdicts_[list] = selector.selects_metadata(entries(list), EntryTexts{columns_.texts});
    }
  }

  class Reader;

  class Sample {
   public:
    Sample(const Reader& reader, std::size_t at, std::size_t index, std::uint32_t start,
           std::uint32_t end)
        : reader_(reader), at_(at), index_(index), start_(start), end_(end) {}
    [[nodiscard]] std::uint32_t start_cycle() const { return start_; }
    [[nodiscard]] std::uint32_t end_cycle() const { return end_; }
    [[nodiscard]] std::uint32_t phase() const { return reader_.phases_[at_]; }
    [[nodiscard]] std::uint32_t epoch() const { return reader_.epochs_[at_]; }
    [[nodiscard]] std::size_t index() const { return index_; }
    [[nodiscard]] bool selected(const detail::Selector& selector, std::uint64_t offset,
                                std::uint32_t length) const {
      const ColumnSource& source = reader_.source_;
      return selector.selects_every_sample() ||
             (selector.selects_numbers(static_cast<ProfileStepKind>(reader_.kinds_[at_]), phase(),
                                       offset, length) &&
              (!source.needs_kernels_ || (source.text_verdicts_[reader_.kernels_[at_]] & 1) != 0) &&
              (!source.needs_operations_ ||
               (source.text_verdicts_[reader_.operations_[at_]] & 2) != 0) &&
              (!source.needs_lists_ || source.list_verdicts_[reader_.lists_[at_]]));
    }
    [[nodiscard, gnu::always_inline]] std::uint32_t text_group(Groups& groups, std::uint32_t tile,
                                                               std::uint64_t offset) const {
      const ColumnSource& source = reader_.source_;
      std::uint32_t id = 0;
      switch (groups.group_by()) {
        case GroupBy::Kind:
          id = static_cast<std::uint32_t>(
              detail::kind_constant(static_cast<ProfileStepKind>(reader_.kinds_[at_])));
          break;
        case GroupBy::Kernel:
          id = reader_.kernels_[at_];
          break;
        case GroupBy::Operation:
          id = reader_.operations_[at_];
          break;
        case GroupBy::Metadata:
        case GroupBy::Phase:
        case GroupBy::Tile:
          id = reader_.lists_[at_];
          break;
      }
      return groups.of_id(
          id, [&] { return source.identity(groups, id); }, tile, phase(), epoch(), offset);
    }

   private:
    const Reader& reader_;
    std::size_t at_;
    std::size_t index_;
    std::uint32_t start_;
    std::uint32_t end_;
  };

  class Reader {
   public:
    explicit Reader(const ColumnSource& source) : source_(source) {}

    template <typename Visit>
    [[gnu::always_inline]] void for_each(std::size_t position, bool tile_selected, Visit visit) {
      const TileColumns& tile = source_.columns_.tiles[position];
      std::uint32_t end = tile.entry_cycle;
      for (std::size_t first = 0; first < tile.sample_count; first += kBlock) {
        const std::size_t count = std::min(kBlock, tile.sample_count - first);
        const auto read = [&](const PackedColumn& column, std::array<std::uint32_t, kBlock>& to) {
          unpack(column, first, std::span(to.data(), count));
        };
        read(tile.start_gaps, gaps_);
        read(tile.durations, durations_);
        // An unselected tile counts towards the profile's span only.
        if (tile_selected) {
          read(tile.phases, phases_);
          read(tile.epochs, epochs_);
          if (source_.needs_kinds_) {
            read(tile.kinds, kinds_);
          }
          if (source_.needs_kernels_) {
            read(tile.kernels, kernels_);
          }
          if (source_.needs_operations_) {
            read(tile.operations, operations_);
          }
          if (source_.needs_lists_) {
            read(tile.metadata, lists_);
          }
        }
        for (std::size_t at = 0; at < count; ++at) {
          const std::uint32_t start = end + gaps_[at];
          end = start + durations_[at];
          visit(Sample(*this, at, first + at, start, end));
        }
      }
    }

   private:
    friend class Sample;
    static constexpr std::size_t kBlock = 256;

    const ColumnSource& source_;
    std::array<std::uint32_t, kBlock> gaps_{};
    std::array<std::uint32_t, kBlock> durations_{};
    std::array<std::uint32_t, kBlock> phases_{};
    std::array<std::uint32_t, kBlock> epochs_{};
    std::array<std::uint32_t, kBlock> kinds_{};
    std::array<std::uint32_t, kBlock> kernels_{};
    std::array<std::uint32_t, kBlock> operations_{};
    std::array<std::uint32_t, kBlock> lists_{};
  };

  [[nodiscard]] std::uint64_t clock_hz() const { return columns_.clock_hz; }
  [[nodiscard]] std::size_t tile_count() const { return columns_.tiles.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t position) const {
    return columns_.tiles[position].physical_tile;
  }
  [[nodiscard]] std::size_t sample_count(std::size_t position) const {
    return columns_.tiles[position].sample_count;
  }
  [[nodiscard]] std::uint32_t cycle_origin() const { return norv_profile::cycle_origin(columns_); }
  [[nodiscard]] std::uint64_t entry_span(std::uint32_t base) const {
    return initial_sample_entry_span(columns_, base);
  }
  [[nodiscard]] SampleRecord describe(const Candidate& candidate) const {
    const TileColumns& tile = columns_.tiles[candidate.position];
    const std::size_t at = candidate.index;
    return listed_record(candidate, static_cast<ProfileStepKind>(tile.kinds[at]), tile.phases[at],
                         tile.epochs[at], columns_.texts[tile.operations[at]],
                         columns_.texts[tile.kernels[at]], entries(tile.metadata[at]),
                         EntryTexts{columns_.texts});
  }

 private:
  [[nodiscard]] std::span<const MetadataIds> entries(std::size_t list) const {
    const std::uint32_t first = columns_.metadata_list_starts[list];
    return columns_.metadata_entries.subspan(first,
                                             columns_.metadata_list_starts[list + 1] - first);
  }

  // The identity of the group of dictionary entry `id` under the query's grouping by text.
  [[nodiscard]] detail::TextIdentity identity(const Groups& groups, std::uint32_t id) const {
    switch (groups.group_by()) {
      case GroupBy::Kind:
        return {detail::kConstantNames[id], id};
      case GroupBy::Kernel:
        return detail::kernel_identity(columns_.texts[id]);
      case GroupBy::Operation:
        return {columns_.texts[id], detail::kNotConstant};
      case GroupBy::Metadata:
      case GroupBy::Phase:
      case GroupBy::Tile:
        break;
    }
    return detail::metadata_identity(groups.metadata_key(), entries(id),
                                     EntryTexts{columns_.texts});
  }

  const ProfileColumns& columns_;
  bool needs_kinds_;
  bool needs_kernels_;
  bool needs_operations_;
  bool needs_lists_;
  std::vector<std::uint8_t> text_verdicts_;  // bit 0: the kernel filter's, bit 1: the operation's
  std::vector<bool> list_verdicts_;
};

void check_window(const Query& query) {
  if (query.window && query.window->from >= query.window->to) {
    throw std::invalid_argument("query window [" + std::to_string(query.window->from) + ", " +
                                std::to_string(query.window->to) +
                                "): the start must be below the end");
  }
}

void check_parts(std::span<const TileRange> parts, std::size_t tile_count) {
  std::size_t next = 0;
  for (const TileRange& part : parts) {
    if (part.first != next || part.last < part.first) {
      throw std::invalid_argument("query parts must follow each other from the first tile");
    }
    next = part.last;
  }
  if (next != tile_count) {
    throw std::invalid_argument("query parts must end at the last tile");
  }
}

// The plan of `query` over `source`, which it prepares for the pass.
template <typename Source>
Plan prepare_plan(Source& source, const Query& query) {
  std::vector<std::uint32_t> physical_tiles;
  physical_tiles.reserve(source.tile_count());
  for (std::size_t position = 0; position < source.tile_count(); ++position) {
    physical_tiles.push_back(source.physical_tile(position));
  }
  std::sort(physical_tiles.begin(), physical_tiles.end());
  const std::uint32_t shared_base = source.cycle_origin();
  Plan plan{
      .query = query,
      .selector = detail::Selector(query),
      .origin = Origin(query),
      .shared_base = shared_base,
      .crop = query.shared_clock ? 0 : source.entry_span(shared_base),
      .tiles_unique =
          std::adjacent_find(physical_tiles.begin(), physical_tiles.end()) == physical_tiles.end(),
  };
  source.prepare(plan.selector);
  return plan;
}

// The selection of `query`, tile by tile, each sample with the number of its group.
template <typename Source>
void visit_selection(Source& source, const Query& query, const SelectionVisitor& visit) {
  check_window(query);
  const Plan plan = prepare_plan(source, query);
  Groups groups(query);
  detail::PhaseNumbers phase_numbers;
  std::vector<std::string> group_names;
  std::vector<PlacedSample> selected;
  std::uint64_t profile_span_cycles = 0;
  for (std::size_t position = 0; position < source.tile_count(); ++position) {
    selected.clear();
    select_samples(source, plan, {position, position + 1}, profile_span_cycles,
                   [&](std::size_t /*position*/, std::uint32_t physical_tile, const auto& sample,
                       const detail::Placement& placed) {
                     const std::uint32_t group = groups.index_of(
                         physical_tile, sample, plan.origin.relative(placed.offset),
                         phase_numbers.of(std::uint64_t{sample.phase()} << 32 | sample.epoch()));
                     selected.push_back({placed.offset, placed.duration,
                                         static_cast<std::uint32_t>(sample.index()), group});
                   });
    for (std::size_t group = group_names.size(); group < groups.size(); ++group) {
      group_names.push_back(groups.name(group));
    }
    visit({position, source.physical_tile(position), selected, group_names});
  }
}

// Runs `parts` on up to `threads` threads, each into its own answer, and merges them in order.
template <typename Source>
PartialAnswer run_parts(const Source& source, const Plan& plan, std::span<const TileRange> parts,
                        std::size_t threads) {
  std::vector<PartialAnswer> answers;
  answers.reserve(std::max<std::size_t>(parts.size(), 1));
  for (std::size_t part = 0; part < std::max<std::size_t>(parts.size(), 1); ++part) {
    answers.emplace_back(plan.query);
  }
  detail::for_each_job(parts.size(), threads, [&](std::size_t part, std::size_t /*worker*/) {
    run_pass(source, plan, parts[part], answers[part]);
  });
  for (std::size_t part = 1; part < answers.size(); ++part) {
    answers.front().merge(answers[part]);
  }
  return std::move(answers.front());
}

// The report of a whole pass. `describe(candidate)` makes the record of a listed sample.
template <typename Describe>
QueryReport report_of(PartialAnswer& whole, const Query& query, std::uint64_t clock_hz,
                      std::size_t tile_count, std::size_t sample_count, Describe describe,
                      std::size_t threads) {
  std::vector<GroupSummary> summaries = whole.groups.summaries(clock_hz, Origin(query), threads);
  std::sort(summaries.begin(), summaries.end(),
            [&](const GroupSummary& left, const GroupSummary& right) {
              return compare_groups(query.sort_by, left, right) < 0;
            });
  if (query.limit && *query.limit < summaries.size()) {
    summaries.erase(summaries.begin() + static_cast<std::ptrdiff_t>(*query.limit), summaries.end());
  }

  return QueryReport{
      .clock_hz = clock_hz,
      .tile_count = tile_count,
      .sample_count = sample_count,
      .matched_sample_count = whole.matched_sample_count,
      .profile_span_cycles = whole.profile_span_cycles,
      .profile_span_ms = cycles_to_ms(whole.profile_span_cycles, clock_hz),
      .at_offset = query.at_offset,
      .groups = std::move(summaries),
      .samples = whole.listing.records(describe),
  };
}

template <typename Source>
std::size_t sample_count_of(const Source& source, TileRange tiles) {
  std::size_t count = 0;
  for (std::size_t position = tiles.first; position < tiles.last; ++position) {
    count += source.sample_count(position);
  }
  return count;
}

template <typename Source>
QueryReport answer(Source& source, const Query& query, std::span<const TileRange> parts,
                   std::size_t threads) {
  check_window(query);
  check_parts(parts, source.tile_count());
  const Plan plan = prepare_plan(source, query);
  PartialAnswer whole = run_parts(source, plan, parts, threads);
  return report_of(
      whole, query, source.clock_hz(), source.tile_count(),
      sample_count_of(source, {0, source.tile_count()}),
      [&](const Candidate& candidate) { return source.describe(candidate); }, threads);
}

}  // namespace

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
  PartialAnswer answer;

  // Keeps the records of the samples that can still be listed only.
  void keep_listed_records() {
    std::vector<std::pair<std::size_t, std::size_t>> listed;
    for (const Candidate& candidate : answer.listing.kept()) {
      listed.emplace_back(candidate.position, candidate.index);
    }
    std::sort(listed.begin(), listed.end());
    std::erase_if(records, [&](const ListedRecord& record) {
      return !std::binary_search(listed.begin(), listed.end(),
                                 std::pair(record.position, record.index));
    });
  }

  [[nodiscard]] const SampleRecord* record_of(const Candidate& candidate) const {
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

QueryPartial::QueryPartial(std::unique_ptr<State> state) : state_(std::move(state)) {}
QueryPartial::QueryPartial(QueryPartial&&) noexcept = default;
QueryPartial& QueryPartial::operator=(QueryPartial&&) noexcept = default;
QueryPartial::~QueryPartial() = default;

const Query& QueryPartial::query() const {
  return state_->query;
}
TileRange QueryPartial::tiles() const {
  return state_->tiles;
}
std::size_t QueryPartial::tile_count() const {
  return state_->tile_count;
}

QueryPartial query_partial(const ProfileColumns& columns, const Query& query, TileRange tiles) {
  check_window(query);
  if (tiles.first > tiles.last || tiles.last > columns.tiles.size()) {
    throw std::invalid_argument("query tiles [" + std::to_string(tiles.first) + ", " +
                                std::to_string(tiles.last) + ") are not tiles of the profile");
  }
  auto state = std::make_unique<QueryPartial::State>(query);
  ColumnSource source(columns, state->query);
  const Plan plan = prepare_plan(source, state->query);
  run_pass(source, plan, tiles, state->answer);
  state->clock_hz = columns.clock_hz;
  state->tile_count = columns.tiles.size();
  state->tiles = tiles;
  state->sample_count = sample_count_of(source, tiles);
  for (const Candidate& candidate : state->answer.listing.kept()) {
    state->records.push_back({candidate.position, candidate.index, source.describe(candidate)});
  }
  std::sort(state->records.begin(), state->records.end(), [](const auto& left, const auto& right) {
    return std::pair(left.position, left.index) < std::pair(right.position, right.index);
  });
  state->answer.groups.own_texts(state->texts);
  return QueryPartial(std::move(state));
}

void merge(QueryPartial& into, QueryPartial&& later) {
  QueryPartial::State& first = into.state();
  QueryPartial::State& next = later.state();
  if (!(first.query == next.query)) {
    throw std::invalid_argument("query states of different queries cannot be merged");
  }
  if (first.tile_count != next.tile_count || first.clock_hz != next.clock_hz) {
    throw std::invalid_argument("query states of different profiles cannot be merged");
  }
  if (next.tiles.first != first.tiles.last) {
    throw std::invalid_argument("a query state must continue with the tiles that follow its own");
  }
  // The groups taken over keep viewing the texts they came with.
  std::move(next.texts.begin(), next.texts.end(), std::back_inserter(first.texts));
  next.texts.clear();
  first.answer.merge(next.answer);
  std::move(next.records.begin(), next.records.end(), std::back_inserter(first.records));
  first.keep_listed_records();
  first.tiles.last = next.tiles.last;
  first.sample_count += next.sample_count;
}

QueryReport finish(QueryPartial&& state) {
  QueryPartial::State& whole = state.state();
  if (whole.tiles != TileRange{0, whole.tile_count}) {
    throw std::invalid_argument("a query state must take in every tile before it finishes");
  }
  return report_of(
      whole.answer, whole.query, whole.clock_hz, whole.tile_count, whole.sample_count,
      [&](const Candidate& candidate) { return *whole.record_of(candidate); }, 1);
}

namespace {

constexpr detail::Magic kPartialMagic = {'N', 'P', 'Q', 'P', '\r', '\n', '\x1a', '\n'};
constexpr std::uint32_t kPartialVersion = 1;

template <typename Value, typename Write>
void write_optional(detail::ByteOutput& out, const std::optional<Value>& value, Write write) {
  out.number(static_cast<std::uint8_t>(value ? 1 : 0));
  if (value) {
    write(*value);
  }
}

template <typename Read>
auto read_optional(detail::ByteInput& in, const char* what, Read read)
    -> std::optional<decltype(read())> {
  if (!in.flag(what)) {
    return std::nullopt;
  }
  return read();
}

void write_numbers(detail::ByteOutput& out, const std::set<std::uint32_t>& numbers) {
  out.number(static_cast<std::uint64_t>(numbers.size()));
  for (const std::uint32_t number : numbers) {
    out.number(number);
  }
}

std::set<std::uint32_t> read_numbers(detail::ByteInput& in, const char* what) {
  std::set<std::uint32_t> numbers;
  const std::uint64_t count = in.count(4, what);
  for (std::uint64_t at = 0; at < count; ++at) {
    const auto number = in.number<std::uint32_t>(what);
    if (!numbers.empty() && number <= *numbers.rbegin()) {
      in.refuse(std::string(what) + " out of order");
    }
    numbers.insert(numbers.end(), number);
  }
  return numbers;
}

void write_query(detail::ByteOutput& out, const Query& query) {
  const auto text = [&](const std::string& value) { out.text(value); };
  const auto number = [&](auto value) { out.number(static_cast<std::uint64_t>(value)); };
  out.number(static_cast<std::uint8_t>(query.group_by));
  out.number(static_cast<std::uint8_t>(query.sort_by));
  write_optional(out, query.kind, [&](ProfileStepKind kind) { out.number(std::uint8_t(kind)); });
  write_optional(out, query.kernel, text);
  write_optional(out, query.operation_contains, text);
  write_numbers(out, query.tiles);
  write_numbers(out, query.phases);
  out.number(static_cast<std::uint64_t>(query.metadata.size()));
  for (const MetadataFilter& filter : query.metadata) {
    out.text(filter.name);
    write_optional(out, filter.value, text);
  }
  write_optional(out, query.metadata_key, text);
  write_optional(out, query.at_offset, number);
  out.number(static_cast<std::uint8_t>(query.shared_clock ? 1 : 0));
  write_optional(out, query.limit, number);
  number(query.sample_limit);
  write_optional(out, query.window, [&](const TimeWindow& window) {
    out.number(window.from);
    out.number(window.to);
  });
  out.number(static_cast<std::uint8_t>(query.histogram ? 1 : 0));
}

Query read_query(detail::ByteInput& in) {
  Query query;
  const auto text = [&] { return in.text("a query text"); };
  const auto number = [&] { return in.number<std::uint64_t>("a query number"); };
  const auto group_by = in.number<std::uint8_t>("the grouping");
  const auto sort_by = in.number<std::uint8_t>("the order");
  if (group_by > static_cast<std::uint8_t>(GroupBy::Metadata) ||
      sort_by > static_cast<std::uint8_t>(SortBy::Name)) {
    in.refuse("an unknown grouping or order");
  }
  query.group_by = static_cast<GroupBy>(group_by);
  query.sort_by = static_cast<SortBy>(sort_by);
  query.kind = read_optional(in, "the kind filter", [&] {
    const auto kind = in.number<std::uint8_t>("the kind filter");
    if (kind > static_cast<std::uint8_t>(ProfileStepKind::Idle)) {
      in.refuse("an unknown kind");
    }
    return static_cast<ProfileStepKind>(kind);
  });
  query.kernel = read_optional(in, "the kernel filter", text);
  query.operation_contains = read_optional(in, "the operation filter", text);
  query.tiles = read_numbers(in, "the tiles filter");
  query.phases = read_numbers(in, "the phases filter");
  const std::uint64_t filters = in.count(5, "the metadata filters");
  for (std::uint64_t at = 0; at < filters; ++at) {
    MetadataFilter& filter = query.metadata.emplace_back();
    filter.name = text();
    filter.value = read_optional(in, "a metadata filter", text);
  }
  query.metadata_key = read_optional(in, "the metadata key", text);
  query.at_offset = read_optional(in, "the point", number);
  query.shared_clock = in.flag("the shared clock");
  query.limit = read_optional(in, "the limit", [&] { return std::size_t{number()}; });
  query.sample_limit = number();
  query.window = read_optional(in, "the window", [&] {
    const TimeWindow window{number(), number()};
    if (window.from >= window.to) {
      in.refuse("an empty window");
    }
    return window;
  });
  query.histogram = in.flag("the histogram");
  return query;
}

void write_record(detail::ByteOutput& out, const SampleRecord& record) {
  out.number(record.physical_tile);
  out.number(record.offset);
  out.number(record.duration);
  out.number(record.phase);
  out.number(record.epoch);
  out.text(record.kind);
  out.text(record.operation);
  out.text(record.kernel);
  out.number(static_cast<std::uint64_t>(record.metadata.size()));
  for (const MetadataEntry& entry : record.metadata) {
    out.text(entry.name);
    out.text(entry.value);
  }
}

SampleRecord read_record(detail::ByteInput& in) {
  SampleRecord record{};
  record.physical_tile = in.number<std::uint32_t>("a listed record");
  record.offset = in.number<std::uint64_t>("a listed record");
  record.duration = in.number<std::uint32_t>("a listed record");
  record.phase = in.number<std::uint32_t>("a listed record");
  record.epoch = in.number<std::uint32_t>("a listed record");
  record.kind = in.text("a listed record");
  record.operation = in.text("a listed record");
  record.kernel = in.text("a listed record");
  const std::uint64_t entries = in.count(8, "a listed record's metadata");
  for (std::uint64_t at = 0; at < entries; ++at) {
    std::string name = in.text("a listed record's metadata");
    record.metadata.push_back({std::move(name), in.text("a listed record's metadata")});
  }
  return record;
}

}  // namespace

std::string encode(const QueryPartial& partial) {
  const QueryPartial::State& state = partial.state();
  detail::ByteOutput out(kPartialMagic, kPartialVersion);
  write_query(out, state.query);
  out.number(state.clock_hz);
  out.number(static_cast<std::uint64_t>(state.tile_count));
  out.number(static_cast<std::uint64_t>(state.tiles.first));
  out.number(static_cast<std::uint64_t>(state.tiles.last));
  out.number(static_cast<std::uint64_t>(state.sample_count));
  state.answer.write(out);
  out.number(static_cast<std::uint64_t>(state.records.size()));
  for (const QueryPartial::State::ListedRecord& listed : state.records) {
    out.number(static_cast<std::uint64_t>(listed.position));
    out.number(static_cast<std::uint64_t>(listed.index));
    write_record(out, listed.record);
  }
  return std::move(out).finish();
}

QueryPartial decode_query_partial(std::string_view bytes) {
  detail::ByteInput in(bytes, kPartialMagic, kPartialVersion, "query partial state");
  auto state = std::make_unique<QueryPartial::State>(read_query(in));
  state->clock_hz = in.number<std::uint64_t>("the clock");
  state->tile_count = in.number<std::uint64_t>("the tile count");
  state->tiles.first = in.number<std::uint64_t>("the tiles");
  state->tiles.last = in.number<std::uint64_t>("the tiles");
  if (state->tiles.first > state->tiles.last || state->tiles.last > state->tile_count) {
    in.refuse("tiles outside the profile");
  }
  state->sample_count = in.number<std::uint64_t>("the sample count");
  state->answer.read(in, state->texts);
  const std::uint64_t records = in.count(16 + 24 + 12 + 8, "the listed records");
  for (std::uint64_t at = 0; at < records; ++at) {
    const std::size_t position = in.number<std::uint64_t>("a listed record's place");
    const std::size_t index = in.number<std::uint64_t>("a listed record's place");
    if (!state->records.empty() &&
        std::pair(position, index) <=
            std::pair(state->records.back().position, state->records.back().index)) {
      in.refuse("listed records out of order");
    }
    state->records.push_back({position, index, read_record(in)});
  }
  if (in.left() != 0) {
    in.refuse("bytes after the listed records");
  }
  // Every sample that may be listed has its record, and comes from the state's own tiles.
  for (const Candidate& candidate : state->answer.listing.kept()) {
    if (candidate.position < state->tiles.first || candidate.position >= state->tiles.last ||
        state->record_of(candidate) == nullptr) {
      in.refuse("a listed sample without its record");
    }
  }
  return QueryPartial(std::move(state));
}

QueryReport query(const norv_package::ProfileReport& report, const Query& query) {
  RecordSource source(report);
  const TileRange whole{0, report.tiles.size()};
  return answer(source, query, std::span(&whole, 1), 1);
}

QueryReport query(const ProfileColumns& columns, const Query& query) {
  const TileRange whole{0, columns.tiles.size()};
  return norv_profile::query(columns, query, std::span(&whole, 1), 1);
}

QueryReport query(const ProfileColumns& columns, const Query& query,
                  std::span<const TileRange> parts, std::size_t threads) {
  ColumnSource source(columns, query);
  return answer(source, query, parts, threads);
}

void for_each_selected_sample(const norv_package::ProfileReport& report, const Query& query,
                              const SelectionVisitor& visit) {
  RecordSource source(report);
  visit_selection(source, query, visit);
}

void for_each_selected_sample(const ProfileColumns& columns, const Query& query,
                              const SelectionVisitor& visit) {
  ColumnSource source(columns, query);
  visit_selection(source, query, visit);
}

}  // namespace norv_profile
