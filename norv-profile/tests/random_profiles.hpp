// Random reports and queries for differential tests: small, and reaching the edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <norv_profile/query.hpp>

#include "fixture.hpp"

namespace norv_profile::tests {

// Small random reports that reach the edges: wraps, crops, zero-length samples, empty tiles,
// duplicate tile numbers and metadata names, a few repeated texts so that groups merge.
class RandomProfiles {
 public:
  explicit RandomProfiles(std::uint64_t seed) : random_(seed) {}

  // Starts and ends are formed modulo 2^32, so a tile may cross the wrap in the middle of a
  // sample. This method and query() draw from one generator, so a given report comes back only
  // from the same seed and the same calls before it.
  ProfileReport report() {
    ProfileReport report{.clock_hz = pick<std::uint64_t>({0, 1, 1000000000, 1330000000}),
                         .tiles = {}};
    // 4294967000 lies 296 cycles below 2^32 and 2147483000 lies 648 below 2^31, so a few samples
    // are enough to cross either boundary.
    const std::uint32_t base = pick<std::uint32_t>({0, 1000, 4294967000U, 2147483000U});
    const auto tiles = below(6);
    for (std::size_t t = 0; t < tiles; ++t) {
      // Up to five tiles draw from four numbers, so a report of five is sure to repeat one.
      TileProfile tile{.physical_tile = static_cast<std::uint32_t>(below(4)), .samples = {}};
      std::uint32_t cursor = base + static_cast<std::uint32_t>(below(600));
      const auto samples = below(8);
      for (std::size_t i = 0; i < samples; ++i) {
        const auto length = static_cast<std::uint32_t>(below(4) == 0 ? 0 : below(300));
        CycleSample s = tests::sample(
            static_cast<std::uint32_t>(below(3)), static_cast<ProfileStepKind>(below(4)),
            pick<std::string>({"", "add", "gemm", "(no kernel)"}), cursor, cursor + length);
        // The fixture derives these fields from the phase; drawing them anew lets samples of one
        // phase differ in them.
        s.step.epoch = static_cast<std::uint32_t>(below(2));
        s.step.operation = pick<std::string>({"", "op/a", "op/b", "xop"});
        s.step.metadata.clear();
        for (std::size_t m = below(4); m > 0; --m) {
          s.step.metadata.push_back({pick<std::string>({"", "block", "kind"}),
                                     pick<std::string>({"", "0", "1", "(missing)"})});
        }
        tile.samples.push_back(std::move(s));
        cursor += length + static_cast<std::uint32_t>(below(3) == 0 ? 0 : below(200));
        // The subtraction wraps like the additions: a cursor of 100 taken back by 300 reads
        // 4294967096.
        if (below(10) == 0) {
          cursor -=
              static_cast<std::uint32_t>(below(400));  // an overlap, or a start before the origin
        }
      }
      report.tiles.push_back(std::move(tile));
    }
    return report;
  }

  Query query() {
    Query q;
    // The bounds cover six groupings and five orders by number, so an enumerator beyond them is
    // drawn only once its bound is raised.
    q.group_by = static_cast<GroupBy>(below(6));
    q.sort_by = static_cast<SortBy>(below(5));
    if (below(4) == 0)
      q.kind = static_cast<ProfileStepKind>(below(4));
    if (below(4) == 0)
      q.kernel = pick<std::string>({"", "add", "gemm"});
    if (below(4) == 0)
      q.operation_contains = pick<std::string>({"", "op", "a", "x"});
    // The two numbers are drawn apart, so the list may name one tile twice.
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
    if (below(2) == 0)
      q.metadata_key = pick<std::string>({"", "block", "kind", "none"});
    if (below(4) == 0)
      q.at_offset = below(700);
    q.shared_clock = below(2) == 0;
    if (below(3) == 0)
      q.limit = below(4);
    q.sample_limit = pick<std::size_t>({0, 1, 3, 100, std::numeric_limits<std::size_t>::max()});
    if (below(4) == 0) {
      // The extra 1 keeps the end above the start: from 650, the window ends between 651 and 1050.
      const std::uint64_t from = below(700);
      q.window = TimeWindow{from, from + 1 + below(400)};
    }
    q.histogram = below(2) == 0;
    return q;
  }

 private:
  // Returns 0 to bound - 1, as the distribution includes both its ends. The bound must be at least
  // 1, because 0 - 1 wraps to the largest size_t.
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }
  // Callers name T because string literals alone would deduce const char*. The value is copied
  // out, as the list's elements do not outlive the calling expression; the list must not be empty.
  template <typename T>
  T pick(std::initializer_list<T> values) {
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
  const std::vector<std::string> values = {"0", "1", "2", "+3", "", "x", "4294967296"};
  const std::vector<std::string> kernels = {"", "k0", "k1", "(no kernel)"};
  std::vector<ProfileReport> reports(1 + below(3));
  for (ProfileReport& report : reports) {
    // About one report in ten gets the other clock, so a set of two or three now and then mixes
    // clocks.
    report.clock_hz = below(10) == 0 ? 2 : 1;
    for (std::size_t t = below(4); t > 0; --t) {
      TileProfile tile{static_cast<std::uint32_t>(t), {}};
      for (std::size_t i = below(14); i > 0; --i) {
        const auto start = static_cast<std::uint32_t>(random());
        // Kind 1 comes up in four samples of five: three quarters directly, plus a fifth of the
        // remaining quarter.
        CycleSample s = sample(0, static_cast<ProfileStepKind>(below(4) == 0 ? below(5) : 1),
                               kernels[below(kernels.size())], start,
                               start + static_cast<std::uint32_t>(below(1000)));
        // Resizing drops, keeps or extends the fixture's single entry, and the loop overwrites
        // whatever is there. Names are drawn apart, so one sample may carry a name twice with
        // different values.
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

// Reports whose tiles are long enough for many blocks: samples of length 0, samples that start
// before the one before ends, gaps of more than 2^31 cycles that wrap the counter and carry a
// tile's samples round the common timeline more than once, and tiles without samples.
inline ProfileReport long_tile_report(std::mt19937_64& random) {
  const auto below = [&](std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
  };
  // 4294960000 is 7296 below 2^32 and the first start lies at most 4999 above the base, so a tile
  // never begins past the wrap but may run across it.
  const std::uint32_t bases[] = {0, 2147483000U, 4294960000U};
  const std::uint32_t base = bases[below(3)];
  ProfileReport report{.clock_hz = 1000000000, .tiles = {}};
  for (std::uint64_t t = below(5); t > 0; --t) {
    TileProfile tile{.physical_tile = static_cast<std::uint32_t>(below(3)), .samples = {}};
    auto cursor = static_cast<std::uint32_t>(base + below(5000));
    for (std::uint64_t i = below(4) == 0 ? 0 : below(120); i > 0; --i) {
      const auto length = static_cast<std::uint32_t>(below(5) == 0 ? 0 : below(500));
      CycleSample s = tests::sample(static_cast<std::uint32_t>(below(4)),
                                    static_cast<ProfileStepKind>(below(4)),
                                    below(2) == 0 ? "add" : "gemm", cursor, cursor + length);
      s.step.epoch = static_cast<std::uint32_t>(below(2));
      tile.samples.push_back(std::move(s));
      cursor += length;
      // The jump is 2^31 to 2^32 - 1 cycles, which still fits the 32-bit cursor. Two of them make
      // at least one full turn of the counter.
      if (below(25) == 0) {
        cursor +=
            static_cast<std::uint32_t>((std::uint64_t{1} << 31) + below(std::uint64_t{1} << 31));
      } else if (below(12) == 0) {
        // Stepping back by k > 0 cycles reads as a gap of 2^32 - k once unwrapped, so an overlap
        // also carries the tile nearly a full turn ahead.
        cursor -= static_cast<std::uint32_t>(below(300));
      } else {
        cursor += static_cast<std::uint32_t>(below(3) == 0 ? 0 : below(100));
      }
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

// Where the samples lie on the query's timeline, and one cycle either side: windows that start or
// end there cut samples at their edges and at the edges of blocks.
inline std::vector<std::uint64_t> timeline_edges(const ProfileReport& report, bool shared_clock) {
  // The clock setting must be that of the query under test, since the offsets depend on it.
  Query all;
  all.shared_clock = shared_clock;
  all.sample_limit = std::numeric_limits<std::size_t>::max();
  // Starting with 0 keeps the list non-empty for a report without samples, so callers can draw an
  // index from it.
  std::vector<std::uint64_t> found = {0};
  for (const SampleRecord& sample : query(report, all).samples) {
    // A sample at offset 10 lasting 5 cycles adds 10, 11, 9, 15, 16 and 14. One of length 0 adds
    // its edge twice, and duplicates stay.
    for (const std::uint64_t edge : {sample.offset, sample.offset + sample.duration}) {
      found.push_back(edge);
      found.push_back(edge + 1);
      // At edge 0 the subtraction would wrap to the largest 64-bit value.
      if (edge > 0) {
        found.push_back(edge - 1);
      }
    }
  }
  return found;
}

}  // namespace norv_profile::tests
