// Random reports and queries for differential tests: small, and reaching the edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <norv_profile/query.hpp>

#include "fixture.hpp"

namespace norv_profile::tests {

// Small random reports that reach the edges: wraps, crops, zero-length samples, empty tiles,
// duplicate tile numbers and metadata names, a few repeated texts so that groups merge.
class RandomProfiles {
 public:
  // Reports and queries draw from the same generator, so a case depends on the seed and on every
  // draw before it. Adding, removing or reordering a draw changes all later cases.
  explicit RandomProfiles(std::uint64_t seed) : random_(seed) {}

  ProfileReport report() {
    ProfileReport report{.clock_hz = pick<std::uint64_t>({0, 1, 1000000000, 1330000000}),
                         .tiles = {}};
    // One base serves the whole report, which keeps tile starts within 600 cycles of each other.
    // The base 4294967000 is 296 cycles short of the 32-bit wrap, and 2147483000 is 648 short of
    // 2^31, so samples can cross either point.
    const std::uint32_t base = pick<std::uint32_t>({0, 1000, 4294967000U, 2147483000U});
    const auto tiles = below(6);
    for (std::size_t t = 0; t < tiles; ++t) {
      // Up to five tiles share four possible numbers, so a report of five has at least one
      // duplicate.
      TileProfile tile{.physical_tile = static_cast<std::uint32_t>(below(4)), .samples = {}};
      std::uint32_t cursor = base + static_cast<std::uint32_t>(below(600));
      const auto samples = below(8);
      for (std::size_t i = 0; i < samples; ++i) {
        const auto length = static_cast<std::uint32_t>(below(4) == 0 ? 0 : below(300));
        // The kernel named (no kernel) is there to meet the empty kernel, which the balance
        // reports under that same text. The kind is cast from 0 to 3, so those values must stay
        // valid enumerators.
        CycleSample s = tests::sample(
            static_cast<std::uint32_t>(below(3)), static_cast<ProfileStepKind>(below(4)),
            pick<std::string>({"", "add", "gemm", "(no kernel)"}), cursor, cursor + length);
        s.step.epoch = static_cast<std::uint32_t>(below(2));
        s.step.operation = pick<std::string>({"", "op/a", "op/b", "xop"});
        // Removes whatever metadata the fixture attached, so that only the random entries below
        // count.
        s.step.metadata.clear();
        // The count is drawn once, in the initializer, and counted down; a draw in the condition
        // would be repeated on every pass.
        for (std::size_t m = below(4); m > 0; --m) {
          s.step.metadata.push_back({pick<std::string>({"", "block", "kind"}),
                                     pick<std::string>({"", "0", "1", "(missing)"})});
        }
        tile.samples.push_back(std::move(s));
        // One time in three the next sample follows without a gap. The cursor is unsigned, so
        // running past the wrap, or stepping back below zero, is well defined.
        cursor += length + static_cast<std::uint32_t>(below(3) == 0 ? 0 : below(200));
        if (below(10) == 0) {
          cursor -=
              static_cast<std::uint32_t>(below(400));  // an overlap, or a start before the origin
        }
      }
      report.tiles.push_back(std::move(tile));
    }
    return report;
  }

  // Most filters are set one time in four, since applying them all at once would leave few samples
  // to compare.
  Query query() {
    Query q;
    // The bounds here must match the enumerators: one added later is not drawn until its bound
    // grows.
    q.group_by = static_cast<GroupBy>(below(6));
    q.sort_by = static_cast<SortBy>(below(5));
    if (below(4) == 0)
      q.kind = static_cast<ProfileStepKind>(below(4));
    if (below(4) == 0)
      q.kernel = pick<std::string>({"", "add", "gemm"});
    if (below(4) == 0)
      q.operation_contains = pick<std::string>({"", "op", "a", "x"});
    // The two numbers may be equal or name a tile that the report lacks, which exercises both
    // cases.
    if (below(4) == 0)
      q.tiles = {static_cast<std::uint32_t>(below(4)), static_cast<std::uint32_t>(below(4))};
    if (below(4) == 0)
      q.phases = {static_cast<std::uint32_t>(below(3))};
    for (std::size_t m = below(4) == 0 ? below(3) : 0; m > 0; --m) {
      MetadataFilter filter{pick<std::string>({"", "block", "kind"}), std::nullopt};
      if (below(2) == 0)
        filter.value = pick<std::string>({"", "0", "1"});
      q.metadata.push_back(std::move(filter));
    }
    // The key none is not among the names that report() writes, so it stands for a key no sample
    // carries.
    if (below(2) == 0)
      q.metadata_key = pick<std::string>({"", "block", "kind", "none"});
    if (below(4) == 0)
      q.at_offset = below(700);
    q.shared_clock = below(2) == 0;
    if (below(3) == 0)
      q.limit = below(4);
    // The largest size_t exposes code that adds to the limit or reserves memory for it.
    q.sample_limit = pick<std::size_t>({0, 1, 3, 100, std::numeric_limits<std::size_t>::max()});
    if (below(4) == 0) {
      const std::uint64_t from = below(700);
      // The extra 1 keeps the window at least one cycle long, because an empty window is refused
      // with an exception.
      q.window = TimeWindow{from, from + 1 + below(400)};
    }
    q.histogram = below(2) == 0;
    return q;
  }

 private:
  // Returns 0 to bound - 1, as the distribution includes both ends. The bound must be at least 1:
  // with 0 the subtraction wraps to the largest size_t.
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }
  template <typename T>
  T pick(std::initializer_list<T> values) {
    // Returns a copy, since the list's elements live only until the end of the calling expression.
    // The list must not be empty.
    return *(values.begin() + below(values.size()));
  }

  std::mt19937_64 random_;
};

// Reports whose compute samples carry keys, repeated names, excluded names and invocation counts
// both valid and not.
inline std::vector<ProfileReport> calibration_reports(std::mt19937_64& random) {
  const auto below = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  const std::vector<std::string> names = {"block", "reason", "value", "invocations", "Value", ""};
  // As an invocation count these include zero, a signed number, no text, a non-number and 2^32,
  // one more than 32 bits can hold.
  const std::vector<std::string> values = {"0", "1", "2", "+3", "", "x", "4294967296"};
  const std::vector<std::string> kernels = {"", "k0", "k1", "(no kernel)"};
  std::vector<ProfileReport> reports(1 + below(3));
  for (ProfileReport& report : reports) {
    // One report in ten has another clock, so a set of several can mix clocks.
    report.clock_hz = below(10) == 0 ? 2 : 1;
    // Counting down gives tile numbers that are distinct within a report, unlike those of
    // RandomProfiles.
    for (std::size_t t = below(4); t > 0; --t) {
      TileProfile tile{static_cast<std::uint32_t>(t), {}};
      for (std::size_t i = below(14); i > 0; --i) {
        // Starts are drawn from the whole 32-bit range, so samples come in no time order and an
        // end may wrap below its start.
        const auto start = static_cast<std::uint32_t>(random());
        CycleSample s = sample(0, static_cast<ProfileStepKind>(below(4) == 0 ? below(5) : 1),
                               kernels[below(kernels.size())], start,
                               start + static_cast<std::uint32_t>(below(1000)));
        // Every entry kept by the resize is overwritten in the loop, so none of the fixture's own
        // metadata survives.
        s.step.metadata.resize(below(4));
        for (ProfileMetadata& entry : s.step.metadata) {
          entry = {names[below(names.size())], values[below(values.size())]};
        }
        tile.samples.push_back(std::move(s));
      }
      report.tiles.push_back(std::move(tile));
    }
  }
  return reports;
}

}  // namespace norv_profile::tests
