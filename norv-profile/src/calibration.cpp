#include <norv_profile/calibration.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <norv_profile/timeline.hpp>

#include "common/column_blocks.hpp"
#include "common/flat_hash.hpp"
#include "common/pieces.hpp"
#include "common/rank.hpp"
#include "common/thread_pool.hpp"
#include "common/tile_range.hpp"

namespace norv_profile {
namespace {

// An optional "+" and one or more decimal digits, at most 2^32 - 1. Anything else is no count.
std::uint32_t parse_invocations(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return 1;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return 1;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return 1;
    }
  }
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(value), 1);
}

// `entry_texts(entry)` gives an entry's (name, value) views, of records or of columns.
template <typename Entries, typename EntryTexts>
std::uint32_t invocations_of(const Entries& entries, EntryTexts entry_texts) {
  for (const auto& entry : entries) {
    const auto [name, value] = entry_texts(entry);
    if (detail::same_key(name, "invocations")) {
      return parse_invocations(value);  // only the first entry counts, parsed or not
    }
  }
  return 1;
}

// The texts met per sample are compared inline (see same_key): library calls cost more than these
// comparisons of a few bytes.
[[gnu::always_inline]] inline bool is_excluded(std::string_view name) {
  return detail::same_key(name, "reason") || detail::same_key(name, "value") ||
         detail::same_key(name, "invocations");
}

/* A sample's key as views into the report: the kernel and the dimensions sorted by name, each
 * name once with the value of its last occurrence. Looking a group up by it builds no texts; the
 * owned CalibrationKey is made only for a key seen for the first time. */
class KeyView {
 public:
  template <typename Entries, typename EntryTexts>
  void assign(std::string_view kernel, const Entries& entries, EntryTexts entry_texts) {
    kernel_ = kernel;
    dimensions_.clear();
    for (const auto& entry : entries) {
      const auto [name, value] = entry_texts(entry);
      if (!is_excluded(name)) {
        dimensions_.emplace_back(name, value);
      }
    }
    // Steps carry a handful of entries: an insertion sort never allocates, unlike
    // std::stable_sort, which is kept for long lists only. Both are stable, so among equal names
    // the last occurrence stays last and wins below.
    const auto by_name = [](const auto& left, const auto& right) {
      return left.first < right.first;
    };
    if (dimensions_.size() > kShortList) {
      std::stable_sort(dimensions_.begin(), dimensions_.end(), by_name);
    } else {
      for (auto next = dimensions_.begin(); next != dimensions_.end(); ++next) {
        for (auto at = next; at != dimensions_.begin() && by_name(*at, *std::prev(at)); --at) {
          std::iter_swap(at, std::prev(at));
        }
      }
    }
    const auto last_of_each =
        std::unique(dimensions_.rbegin(), dimensions_.rend(),
                    [](const auto& left, const auto& right) { return left.first == right.first; });
    dimensions_.erase(dimensions_.begin(), last_of_each.base());
  }

  [[nodiscard]] std::uint64_t hash() const {
    std::uint64_t hash = detail::hash_key(kernel_);
    for (const auto& [name, value] : dimensions_) {
      hash = detail::mix(hash ^ detail::hash_key(name));
      hash = detail::mix(hash + detail::hash_key(value));
    }
    return hash;
  }

  [[nodiscard]] bool operator==(const CalibrationKey& key) const {
    return detail::same_key(kernel_, key.kernel) && dimensions_.size() == key.dimensions.size() &&
           std::equal(dimensions_.begin(), dimensions_.end(), key.dimensions.begin(),
                      [](const auto& view, const auto& owned) {
                        return detail::same_key(view.first, owned.first) &&
                               detail::same_key(view.second, owned.second);
                      });
  }

  [[nodiscard]] CalibrationKey owned() const {
    CalibrationKey key{std::string(kernel_), {}};
    for (const auto& [name, value] : dimensions_) {
      key.dimensions.emplace_hint(key.dimensions.end(), name, value);
    }
    return key;
  }

 private:
  static constexpr std::size_t kShortList = 16;

  std::string_view kernel_;
  std::vector<std::pair<std::string_view, std::string_view>> dimensions_;
};

/* A key's cycles from one part. Those that fit 16 bits, all of them in most profiles, are kept
 * in 16: the memory a pass writes is its fresh pages, whose faults were a third of calibration's
 * time. What is measured of the cycles does not depend on their order. */
struct PartCycles {
  std::vector<std::uint16_t> narrow;
  std::vector<std::uint32_t> wide;

  void add(std::uint32_t cycles) {
    if (cycles <= std::numeric_limits<std::uint16_t>::max()) {
      narrow.push_back(static_cast<std::uint16_t>(cycles));
    } else {
      wide.push_back(cycles);
    }
  }
  [[nodiscard]] std::size_t size() const { return narrow.size() + wide.size(); }
};

struct Group {
  CalibrationKey key;
  PartCycles cycles;
  // The cycles of other parts merged in, read where they are when the key is measured.
  std::vector<PartCycles> merged;
  std::uint64_t hash;  // of the key, as KeyView::hash gives it
  std::uint32_t next_with_same_hash = kNone;

  // `read(values)` for each run of the key's cycles, its own and its parts', 16 or 32 bits each.
  template <typename Read>
  void for_each_piece(Read read) const {
    const auto both = [&](const PartCycles& part) {
      read(std::span<const std::uint16_t>(part.narrow));
      read(std::span<const std::uint32_t>(part.wide));
    };
    both(cycles);
    for (const PartCycles& part : merged) {
      both(part);
    }
  }

  // The least and the most cycles of the key, which has some.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> extremes() const {
    std::uint32_t minimum = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t maximum = 0;
    for_each_piece([&](const auto& piece) {
      if (!piece.empty()) {
        const auto [least, most] = std::minmax_element(piece.begin(), piece.end());
        minimum = std::min<std::uint32_t>(minimum, *least);
        maximum = std::max<std::uint32_t>(maximum, *most);
      }
    });
    return {minimum, maximum};
  }

  [[nodiscard]] std::size_t size() const {
    std::size_t size = cycles.size();
    for (const PartCycles& part : merged) {
      size += part.size();
    }
    return size;
  }

  // Every cycle of the key, in one list; the group keeps none.
  [[nodiscard]] std::vector<std::uint32_t> take_cycles() {
    std::vector<std::uint32_t> all;
    all.reserve(size());
    for_each_piece([&](const auto& piece) { all.insert(all.end(), piece.begin(), piece.end()); });
    release_cycles();
    return all;
  }

  // Frees the key's cycles once measured: the memory goes key by key, not with all the groups.
  void release_cycles() {
    cycles = {};
    merged = {};
  }

  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
};

// Calibration groups by key: a flat index from the key's hash to the first group with that hash,
// and a chain through the groups that share it.
class KeyGroups {
 public:
  // The index of the group of `view`'s key, a new group for a key not seen before.
  std::uint32_t index_of(const KeyView& view) {
    return index_of(
        view.hash(), [&](const CalibrationKey& key) { return view == key; },
        [&] { return view.owned(); });
  }

  /* Takes in the groups of another part: the cycles of each key after this part's. A key new
   * here keeps its owned key, moved; the order of cycles does not matter to their ranks. */
  void merge(KeyGroups&& other) {
    for (Group& group : other.groups_) {
      Group& into = groups_[index_of(
          group.hash, [&](const CalibrationKey& key) { return key == group.key; },
          [&] { return std::move(group.key); })];
      if (into.cycles.size() == 0) {
        into.cycles = std::move(group.cycles);
      } else {
        into.merged.push_back(std::move(group.cycles));
      }
    }
    other = {};
  }

  void add(std::uint32_t group, std::uint32_t cycles) { groups_[group].cycles.add(cycles); }

  // The measurements in ascending key order, keys apart from each other on up to `threads`
  // threads; consumes the groups.
  std::vector<CalibrationMeasurement> measurements(std::size_t threads = 1) {
    constexpr std::array<std::size_t, 2> kPercentages = {50, 95};
    const std::vector<std::uint32_t> order = key_order();
    std::vector<CalibrationMeasurement> measurements(order.size());
    std::vector<std::vector<std::uint64_t>> counts(std::max<std::size_t>(threads, 1));
    detail::for_each_job(order.size(), threads, [&](std::size_t at, std::size_t worker) {
      Group& group = groups_[order[at]];
      const std::size_t samples = group.size();
      const auto [minimum_cycles, maximum_cycles] = group.extremes();
      // Kernels run for few distinct cycle counts next to their number of samples: the pieces
      // are counted where they lie, which spares joining them (on many threads the copies and
      // the frees of the pieces, made by other threads, took longer than the counting).
      std::array<std::uint32_t, kPercentages.size()> ranks{};
      if (detail::counting_pays(maximum_cycles, samples)) {
        std::vector<std::uint64_t>& counted = counts[worker];
        counted.assign(std::size_t{maximum_cycles} + 1, 0);
        group.for_each_piece([&](const auto& piece) {
          detail::count_values(piece, std::identity{}, std::span(counted));
        });
        ranks =
            detail::ranks_of_counts(std::span<const std::uint64_t>(counted), samples, kPercentages);
      } else {
        std::vector<std::uint32_t> all = group.take_cycles();
        ranks = detail::select_ranks(std::span(all), kPercentages);
      }
      measurements[at] = {std::move(group.key), samples, minimum_cycles, ranks[0], ranks[1],
                          maximum_cycles};
      group.release_cycles();
    });
    return measurements;
  }

  // The count of each cycle value per key, in ascending key order; consumes the groups.
  std::vector<CalibrationCounts> counts() {
    std::vector<CalibrationCounts> counts;
    counts.reserve(groups_.size());
    std::vector<std::uint64_t> tally;
    for (const std::uint32_t index : key_order()) {
      Group& group = groups_[index];
      CalibrationCounts& key = counts.emplace_back(CalibrationCounts{std::move(group.key), {}});
      const std::pair<std::uint32_t, std::uint32_t> extremes = group.extremes();
      const std::uint32_t lowest = extremes.first;
      const std::uint32_t range = extremes.second - lowest;
      // Kernels run for few distinct cycle counts next to their number of samples: a table over
      // their range counts them in one pass, where they lie; their sort made calibrating in parts
      // five times as slow as in one pass.
      if (detail::counting_pays(range, group.size())) {
        tally.assign(std::size_t{range} + 1, 0);
        group.for_each_piece([&](const auto& piece) {
          detail::count_values(
              piece, [&](std::uint32_t value) { return value - lowest; }, std::span(tally));
        });
        for (std::uint32_t offset = 0; offset <= range; ++offset) {
          if (tally[offset] != 0) {
            key.cycle_counts.emplace_back(lowest + offset, tally[offset]);
          }
        }
      } else {
        std::vector<std::uint32_t> cycles = group.take_cycles();
        std::sort(cycles.begin(), cycles.end());
        for (auto run = cycles.begin(); run != cycles.end();) {
          const auto next = std::upper_bound(run, cycles.end(), *run);
          key.cycle_counts.emplace_back(*run, static_cast<std::uint64_t>(next - run));
          run = next;
        }
      }
      group.release_cycles();
    }
    return counts;
  }

 private:
  /* The index of the group of the key whose hash is `hash` and which `same(key)` tells from
   * others of that hash; `owned()` gives the key of a new group. */
  template <typename Same, typename Owned>
  std::uint32_t index_of(std::uint64_t hash, Same same, Owned owned) {
    bool inserted = false;
    const auto next = static_cast<std::uint32_t>(groups_.size());
    std::uint32_t at = heads_.find_or_insert(hash, next, inserted);
    if (!inserted) {
      for (;;) {
        if (same(groups_[at].key)) {
          return at;
        }
        if (groups_[at].next_with_same_hash == Group::kNone) {
          groups_[at].next_with_same_hash = next;
          break;
        }
        at = groups_[at].next_with_same_hash;
      }
    }
    groups_.push_back({.key = owned(), .cycles = {}, .merged = {}, .hash = hash});
    return next;
  }

  [[nodiscard]] std::vector<std::uint32_t> key_order() const {
    std::vector<std::uint32_t> order(groups_.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&](std::uint32_t left, std::uint32_t right) {
      return groups_[left].key < groups_[right].key;
    });
    return order;
  }

  detail::FlatIndex<std::uint64_t> heads_;
  std::vector<Group> groups_;
};

// What a sample adds to: its group, and the invocations its duration is divided by.
struct Measure {
  std::uint32_t group;
  std::uint32_t invocations;

  static constexpr std::uint32_t kNotMeasured = std::numeric_limits<std::uint32_t>::max();
};

/* The one pass of calibration over a profile of either form: `Keys` names a compute sample's
 * measure, from its own texts for records, once per (kernel, metadata list) pair for columns. */
template <typename Profile, typename Keys>
void measure(const Profile& profile, TileRange tiles, Keys& keys, KeyGroups& groups) {
  keys.for_each_sample(profile, tiles, [&](ProfileStepKind kind, const auto& sample) {
    if (kind != ProfileStepKind::Compute) {
      return;
    }
    const Measure measure = keys.measure(sample, groups);
    if (measure.group == Measure::kNotMeasured) {
      return;
    }
    const std::uint32_t cycles = keys.cycles(sample);
    const std::uint32_t invocations = measure.invocations;
    groups.add(measure.group, cycles / invocations + (cycles % invocations != 0 ? 1 : 0));
  });
}

// A step's measure from its texts: the rules of the key and of the invocations, in one place.
template <typename Entries, typename EntryTexts>
[[gnu::always_inline]] inline Measure measure_of(std::string_view kernel, const Entries& entries,
                                                 EntryTexts entry_texts, KeyView& view,
                                                 KeyGroups& groups) {
  if (kernel.empty()) {
    return {Measure::kNotMeasured, 1};
  }
  const std::uint32_t invocations = invocations_of(entries, entry_texts);
  view.assign(kernel, entries, entry_texts);
  return {groups.index_of(view), invocations};
}

std::pair<std::string_view, std::string_view> record_entry_texts(const ProfileMetadata& entry) {
  return {entry.name, entry.value};
}

class RecordKeys {
 public:
  template <typename Visit>
  void for_each_sample(const ProfileReport& report, TileRange tiles, Visit visit) {
    for (std::size_t position = tiles.first; position < tiles.last; ++position) {
      for (const CycleSample& sample : report.tiles[position].samples) {
        visit(sample.step.kind, sample);
      }
    }
  }

  [[gnu::always_inline]] Measure measure(const CycleSample& sample, KeyGroups& groups) {
    return measure_of(sample.step.kernel, sample.step.metadata, record_entry_texts, view_, groups);
  }

  // Read only for the samples measured: a call per sample to `duration` cost C1 a third more.
  [[nodiscard]] static std::uint32_t cycles(const CycleSample& sample) {
    return sample.end_cycle - sample.start_cycle;
  }

 private:
  KeyView view_;
};

/* The measure of each (kernel id, metadata list id) pair met, worked out at its first sample.
 * Consecutive samples rarely share their pair (a step's list names its block and invocations), so
 * the pairs of most profiles are found in rows, one per kernel met and indexed by list: two loads,
 * where the index costs a hash and a probe per compute sample. Kernels beyond the rows' bound,
 * and every pair of a profile whose lists are too many for a row, go through the index. */
class ColumnKeys {
 public:
  explicit ColumnKeys(const ProfileColumns& columns)
      : columns_(columns), lists_count_(columns.metadata_list_starts.size() - 1) {}

  template <typename Visit>
  void for_each_sample(const ProfileColumns& columns, TileRange tiles, Visit visit) {
    for (std::size_t position = tiles.first; position < tiles.last; ++position) {
      const TileColumns& tile = columns.tiles[position];
      for (std::size_t first = 0; first < tile.sample_count; first += detail::kBlockSamples) {
        const std::size_t count = detail::block_size(tile.sample_count, first);
        detail::unpack_block(tile.kinds, first, count, kinds_);
        detail::unpack_block(tile.durations, first, count, durations_);
        detail::unpack_block(tile.kernels, first, count, kernels_);
        detail::unpack_block(tile.metadata, first, count, lists_);
        for (std::size_t at = 0; at < count; ++at) {
          visit(static_cast<ProfileStepKind>(kinds_[at]), at);
        }
      }
    }
  }

  // A sample is its place in the block being read.
  [[nodiscard]] std::uint32_t cycles(std::size_t sample) const { return durations_[sample]; }

  [[gnu::always_inline]] Measure measure(std::size_t sample, KeyGroups& groups) {
    const std::uint32_t kernel = kernels_[sample];
    const std::uint32_t list = lists_[sample];
    if (kernel < kernel_rows_.size() && kernel_rows_[kernel] != kNoRow) {
      const Measure known = rows_[kernel_rows_[kernel] + list];
      if (known.invocations != 0) {
        return known;
      }
    }
    return measure_of_pair(kernel, list, groups);
  }

 private:
  static constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t kRowEntries = std::size_t{1} << 15;  // all rows: 256 KB at most

  [[gnu::noinline]] Measure measure_of_pair(std::uint32_t kernel, std::uint32_t list,
                                            KeyGroups& groups) {
    const std::uint64_t pair = std::uint64_t{kernel} << 32 | list;
    bool inserted = false;
    const std::uint32_t at =
        pairs_.find_or_insert(pair, static_cast<std::uint32_t>(measures_.size()), inserted);
    if (inserted) {
      measures_.push_back(resolve(pair, groups));
    }
    if (rows_.size() + lists_count_ <= kRowEntries &&
        (kernel >= kernel_rows_.size() || kernel_rows_[kernel] == kNoRow)) {
      if (kernel >= kernel_rows_.size()) {
        kernel_rows_.resize(std::size_t{kernel} + 1, kNoRow);
      }
      kernel_rows_[kernel] = static_cast<std::uint32_t>(rows_.size());
      rows_.resize(rows_.size() + lists_count_, kUnknown);
    }
    if (kernel < kernel_rows_.size() && kernel_rows_[kernel] != kNoRow) {
      rows_[kernel_rows_[kernel] + list] = measures_[at];
    }
    return measures_[at];
  }

  [[nodiscard]] Measure resolve(std::uint64_t pair, KeyGroups& groups) {
    const auto list = static_cast<std::uint32_t>(pair);
    const std::uint32_t first = columns_.metadata_list_starts[list];
    const auto entries =
        columns_.metadata_entries.subspan(first, columns_.metadata_list_starts[list + 1] - first);
    const auto entry_texts = [&](const MetadataIds& entry) {
      return std::pair(columns_.texts[entry.name], columns_.texts[entry.value]);
    };
    return measure_of(columns_.texts[pair >> 32], entries, entry_texts, view_, groups);
  }

  const ProfileColumns& columns_;
  std::size_t lists_count_;
  KeyView view_;
  detail::FlatIndex<std::uint64_t> pairs_;
  std::vector<Measure> measures_;
  // By kernel text id, up to the largest met: where its row starts in rows_, if it has one.
  std::vector<std::uint32_t> kernel_rows_;
  std::vector<Measure> rows_;
  // A pair not met yet, in the rows: every measure divides by at least one invocation.
  static constexpr Measure kUnknown{0, 0};
  detail::ColumnBlock kinds_{};
  detail::ColumnBlock durations_{};
  detail::ColumnBlock kernels_{};
  detail::ColumnBlock lists_{};
};

RecordKeys keys_of(const ProfileReport& /*report*/) {
  return {};
}
ColumnKeys keys_of(const ProfileColumns& columns) {
  return ColumnKeys(columns);
}

constexpr std::string_view kNoProfile = "at least one profile is required";
constexpr std::string_view kClocksDiffer = "profile clock frequencies differ";
constexpr std::uint32_t kSchemaVersion = 1;

template <typename Profile>
CalibrationPartial partial_of(const Profile& profile, TileRange tiles) {
  KeyGroups groups;
  auto keys = keys_of(profile);
  measure(profile, tiles, keys, groups);
  return {.clock_hz = profile.clock_hz, .clocks_differ = false, .counts = groups.counts()};
}

// Both ascending by cycles; counts of equal cycles add up.
void merge_counts(std::vector<std::pair<std::uint32_t, std::uint64_t>>& into,
                  const std::vector<std::pair<std::uint32_t, std::uint64_t>>& part) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> merged;
  merged.reserve(into.size() + part.size());
  auto left = into.begin();
  auto right = part.begin();
  while (left != into.end() || right != part.end()) {
    if (right == part.end() || (left != into.end() && left->first < right->first)) {
      merged.push_back(*left++);
    } else if (left == into.end() || right->first < left->first) {
      merged.push_back(*right++);
    } else {
      merged.emplace_back(left->first, left->second + right->second);
      ++left;
      ++right;
    }
  }
  into = std::move(merged);
}

// Why `profiles` cannot be calibrated together, if they cannot.
template <typename Profile>
std::optional<CalibrationError> refusal(std::span<const Profile> profiles) {
  if (profiles.empty()) {
    return CalibrationError{std::string(kNoProfile)};
  }
  const std::uint64_t clock_hz = profiles.front().clock_hz;
  if (std::any_of(profiles.begin(), profiles.end(),
                  [&](const Profile& profile) { return profile.clock_hz != clock_hz; })) {
    return CalibrationError{std::string(kClocksDiffer)};
  }
  return std::nullopt;
}

CalibrationDatabase database(std::uint64_t clock_hz, std::string_view target,
                             std::string_view build_id,
                             std::vector<CalibrationMeasurement> measurements) {
  return CalibrationDatabase{
      .schema_version = kSchemaVersion,
      .target = std::string(target),
      .build_id = std::string(build_id),
      .clock_hz = clock_hz,
      .measurements = std::move(measurements),
  };
}

template <typename Profile>
std::variant<CalibrationDatabase, CalibrationError> calibrate(std::span<const Profile> profiles,
                                                              std::string_view target,
                                                              std::string_view build_id) {
  if (const auto refused = refusal(profiles)) {
    return *refused;
  }
  KeyGroups groups;
  for (const Profile& profile : profiles) {
    auto keys = keys_of(profile);
    measure(profile, {0, profile.tiles.size()}, keys, groups);
  }
  return database(profiles.front().clock_hz, target, build_id, groups.measurements());
}

}  // namespace

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const norv_package::ProfileReport> reports, std::string_view target,
    std::string_view build_id) {
  return calibrate(reports, target, build_id);
}

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const ProfileColumns> profiles, std::string_view target, std::string_view build_id) {
  return calibrate(profiles, target, build_id);
}

CalibrationPartial calibration_partial(const norv_package::ProfileReport& profile) {
  return partial_of(profile, {0, profile.tiles.size()});
}

CalibrationPartial calibration_partial(const ProfileColumns& profile, TileRange tiles) {
  detail::check_tiles("calibration", tiles, profile.tiles.size());
  return partial_of(profile, tiles);
}

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const ProfileColumns> profiles, std::span<const std::vector<TileRange>> parts,
    std::string_view target, std::string_view build_id, std::size_t threads) {
  return detail::calibrate_profiles(profiles, parts, target, build_id, threads, nullptr);
}

std::variant<CalibrationDatabase, CalibrationError> detail::calibrate_profiles(
    std::span<const ProfileColumns> profiles, std::span<const std::vector<TileRange>> parts,
    std::string_view target, std::string_view build_id, std::size_t threads, const Pieces* pieces) {
  if (parts.size() != profiles.size()) {
    throw std::invalid_argument("calibration needs one list of parts per profile");
  }
  for (std::size_t profile = 0; profile < profiles.size(); ++profile) {
    for (const TileRange& tiles : parts[profile]) {
      detail::check_tiles("calibration", tiles, profiles[profile].tiles.size());
    }
  }
  if (const auto refused = refusal(profiles)) {
    return *refused;
  }
  std::vector<std::pair<std::size_t, TileRange>> jobs;
  for (std::size_t profile = 0; profile < profiles.size(); ++profile) {
    for (const TileRange& tiles : parts[profile]) {
      jobs.emplace_back(profile, tiles);
    }
  }
  // The parts' groups are merged as they are: their partial states would build every key's
  // owned texts and counts once per part, and merging those took longer than the parts' passes.
  std::vector<KeyGroups> groups(jobs.size());
  detail::for_each_job(jobs.size(), threads, [&](std::size_t job, std::size_t /*worker*/) {
    const std::size_t profile = jobs[job].first;
    auto keys = keys_of(profiles[profile]);
    detail::read_in_pieces(jobs[job].second, profile, pieces, [&](TileRange tiles) {
      measure(profiles[profile], tiles, keys, groups[job]);
    });
  });
  KeyGroups whole;
  for (KeyGroups& part : groups) {
    whole.merge(std::move(part));
  }
  return database(profiles.front().clock_hz, target, build_id, whole.measurements(threads));
}

void merge(CalibrationPartial& into, const CalibrationPartial& part) {
  if (part.clock_hz) {
    into.clocks_differ = into.clocks_differ || (into.clock_hz && *into.clock_hz != *part.clock_hz);
    into.clock_hz = into.clock_hz.value_or(*part.clock_hz);
  }
  into.clocks_differ = into.clocks_differ || part.clocks_differ;

  std::vector<CalibrationCounts> merged;
  merged.reserve(into.counts.size() + part.counts.size());
  auto left = std::make_move_iterator(into.counts.begin());
  const auto left_end = std::make_move_iterator(into.counts.end());
  auto right = part.counts.begin();
  while (left != left_end || right != part.counts.end()) {
    if (right == part.counts.end() || (left != left_end && left->key < right->key)) {
      merged.push_back(*left++);
    } else if (left == left_end || right->key < left->key) {
      merged.push_back(*right++);
    } else {
      CalibrationCounts both = *left++;
      merge_counts(both.cycle_counts, right++->cycle_counts);
      merged.push_back(std::move(both));
    }
  }
  into.counts = std::move(merged);
}

std::variant<CalibrationDatabase, CalibrationError> finish(const CalibrationPartial& state,
                                                           std::string_view target,
                                                           std::string_view build_id) {
  if (!state.clock_hz) {
    return CalibrationError{std::string(kNoProfile)};
  }
  if (state.clocks_differ) {
    return CalibrationError{std::string(kClocksDiffer)};
  }
  CalibrationDatabase answer = database(*state.clock_hz, target, build_id, {});
  answer.measurements.reserve(state.counts.size());
  for (const CalibrationCounts& key : state.counts) {
    std::uint64_t samples = 0;
    for (const auto& [cycles, count] : key.cycle_counts) {
      samples += count;
    }
    // The value at a rank's index in the sorted list the counts stand for.
    const auto at_rank = [&](std::size_t percentage) {
      const std::uint64_t index = detail::percentile_index(samples, percentage);
      std::uint64_t seen = 0;
      for (const auto& [cycles, count] : key.cycle_counts) {
        seen += count;
        if (index < seen) {
          return cycles;
        }
      }
      return key.cycle_counts.back().first;
    };
    answer.measurements.push_back({key.key, samples, key.cycle_counts.front().first, at_rank(50),
                                   at_rank(95), key.cycle_counts.back().first});
  }
  return answer;
}

}  // namespace norv_profile
