#include <norv_profile/calibration.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <numeric>
#include <utility>

#include <norv_profile/timeline.hpp>

#include "flat_hash.hpp"
#include "rank.hpp"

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

std::uint32_t invocations_of(const ProfileStep& step) {
  for (const ProfileMetadata& entry : step.metadata) {
    if (detail::same_key(entry.name, "invocations")) {
      return parse_invocations(entry.value);  // only the first entry counts, parsed or not
    }
  }
  return 1;
}

// The texts met per sample are compared inline (see same_key): library calls cost more than these
// comparisons of a few bytes.
bool is_excluded(std::string_view name) {
  return detail::same_key(name, "reason") || detail::same_key(name, "value") ||
         detail::same_key(name, "invocations");
}

/* A sample's key as views into the report: the kernel and the dimensions sorted by name, each
 * name once with the value of its last occurrence. Looking a group up by it builds no texts; the
 * owned CalibrationKey is made only for a key seen for the first time. */
class KeyView {
 public:
  void assign(const ProfileStep& step) {
    kernel_ = step.kernel;
    dimensions_.clear();
    for (const ProfileMetadata& entry : step.metadata) {
      if (!is_excluded(entry.name)) {
        dimensions_.emplace_back(entry.name, entry.value);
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

struct Group {
  CalibrationKey key;
  std::vector<std::uint32_t> cycles;
  std::uint32_t next_with_same_hash = kNone;

  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
};

// Groups by key: a flat index from the key's hash to the first group with that hash, and a chain
// through the groups that share it.
class Groups {
 public:
  std::vector<std::uint32_t>& cycles_of(const KeyView& view) {
    bool inserted = false;
    const auto next = static_cast<std::uint32_t>(groups_.size());
    std::uint32_t at = heads_.find_or_insert(view.hash(), next, inserted);
    if (!inserted) {
      for (;;) {
        if (view == groups_[at].key) {
          return groups_[at].cycles;
        }
        if (groups_[at].next_with_same_hash == Group::kNone) {
          groups_[at].next_with_same_hash = next;
          break;
        }
        at = groups_[at].next_with_same_hash;
      }
    }
    groups_.push_back({view.owned(), {}});
    return groups_.back().cycles;
  }

  // The measurements in ascending key order; consumes the groups.
  std::vector<CalibrationMeasurement> measurements() {
    std::vector<std::uint32_t> order(groups_.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&](std::uint32_t left, std::uint32_t right) {
      return groups_[left].key < groups_[right].key;
    });
    std::vector<CalibrationMeasurement> measurements;
    measurements.reserve(groups_.size());
    for (const std::uint32_t index : order) {
      Group& group = groups_[index];
      std::vector<std::uint32_t>& cycles = group.cycles;
      const auto [minimum, maximum] = std::minmax_element(cycles.begin(), cycles.end());
      const std::uint32_t minimum_cycles = *minimum;
      const std::uint32_t maximum_cycles = *maximum;
      const auto [median, p95] =
          detail::select_ranks(std::span(cycles), std::array<std::size_t, 2>{50, 95});
      measurements.push_back(
          {std::move(group.key), cycles.size(), minimum_cycles, median, p95, maximum_cycles});
      std::vector<std::uint32_t>().swap(cycles);
    }
    return measurements;
  }

 private:
  detail::FlatIndex<std::uint64_t> heads_;
  std::vector<Group> groups_;
};

}  // namespace

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const norv_package::ProfileReport> reports, std::string_view target,
    std::string_view build_id) {
  if (reports.empty()) {
    return CalibrationError{"at least one profile is required"};
  }
  const std::uint64_t clock_hz = reports.front().clock_hz;
  if (std::any_of(reports.begin(), reports.end(),
                  [&](const ProfileReport& report) { return report.clock_hz != clock_hz; })) {
    return CalibrationError{"profile clock frequencies differ"};
  }

  Groups groups;
  KeyView view;
  for (const ProfileReport& report : reports) {
    for (const TileProfile& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        const ProfileStep& step = sample.step;
        if (step.kind != ProfileStepKind::Compute || step.kernel.empty()) {
          continue;
        }
        const std::uint32_t invocations = invocations_of(step);
        const std::uint32_t cycles = duration(sample);
        const std::uint32_t per_invocation =
            cycles / invocations + (cycles % invocations != 0 ? 1 : 0);
        view.assign(step);
        groups.cycles_of(view).push_back(per_invocation);
      }
    }
  }

  return CalibrationDatabase{
      .schema_version = 1,
      .target = std::string(target),
      .build_id = std::string(build_id),
      .clock_hz = clock_hz,
      .measurements = groups.measurements(),
  };
}

}  // namespace norv_profile
