// Block indexes: what they hold, and that the analyses that read a window or a point in time
// through them answer exactly as over the records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/balance.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/selection.hpp>

#include "fixture.hpp"
#include "random_profiles.hpp"

namespace norv_profile {
namespace {

using Ends = std::vector<std::uint64_t>;

Ends ends_of(const TileColumns& tile) {
  return {tile.blocks.ends.begin(), tile.blocks.ends.end()};
}

TEST_CASE("a block index holds the unwrapped running end before each block and the tile's end") {
  TileProfile tile{.physical_tile = 0, .samples = {}};
  // Starts and ends as the counter reads them: a gap, a sample of length 0, a wrap of the
  // counter, and a sample that starts before the one before it ends, whose gap is the wrap
  // almost all the way round.
  const std::uint32_t entry = 4294967200U;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> readings = {
      {entry, entry + 50}, {entry + 60, entry + 60}, {entry + 70, 30}, {40, 100}, {90, 120},
      {130, 131},
  };
  for (const auto& [start, end] : readings) {
    tile.samples.push_back(tests::sample(0, ProfileStepKind::Compute, "", start, end));
  }
  const ProfileReport report{.clock_hz = 1, .tiles = {tile, {.physical_tile = 1, .samples = {}}}};
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  // Running ends: 50, 60, 126, 196, 196 + (2^32 - 10) + 30, then + 10 + 1.
  const std::uint64_t overlapped = 196 + (wrap - 10) + 30;
  struct Case {
    std::size_t block_samples;
    Ends ends;
  };
  const Case cases[] = {
      {1, {0, 50, 60, 126, 196, overlapped, overlapped + 11}},
      {2, {0, 60, 196, overlapped + 11}},
      {4, {0, 196, overlapped + 11}},
      {6, {0, overlapped + 11}},
      {64, {0, overlapped + 11}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.block_samples);
    const ColumnarProfile columns = to_columns(report, c.block_samples);
    CHECK(columns.view().tiles[0].blocks.block_samples == c.block_samples);
    CHECK(ends_of(columns.view().tiles[0]) == c.ends);
    CHECK(ends_of(columns.view().tiles[1]) == Ends{0});  // a tile without samples
  }
  CHECK(to_columns(report, 0).view().tiles[0].blocks.empty());
}

TEST_CASE("a block index adds up the values its columns hold, whether their offsets wrap or not") {
  // Columns packed by hand, as a store may hold them: a base so high that the larger offsets of
  // its width carry the value round 2^32 to a small one, next to bases where no offset can.
  struct Column {
    std::uint8_t width;
    std::uint32_t base;
  };
  const Column columns[] = {
      {0, 9}, {1, 0}, {1, 0xffffff80U}, {2, 7}, {2, 0xffff8000U}, {4, 0}, {4, 5},
  };
  std::mt19937_64 random(0xb10c);
  // More than 2^16 samples, which the sums take in pieces, and blocks of one, of some and of more
  // than that many.
  const std::size_t samples = 70000;
  std::vector<std::byte> gap_bytes(4 * samples);
  std::vector<std::byte> duration_bytes(4 * samples);
  for (std::size_t at = 0; at < gap_bytes.size(); ++at) {
    gap_bytes[at] = static_cast<std::byte>(random());
    duration_bytes[at] = static_cast<std::byte>(random());
  }
  for (const Column& gaps : columns) {
    for (const Column& durations : columns) {
      CAPTURE(gaps.width, gaps.base, durations.width, durations.base);
      TileColumns tile;
      tile.sample_count = samples;
      tile.start_gaps = {gap_bytes.data(), gaps.base, gaps.width};
      tile.durations = {duration_bytes.data(), durations.base, durations.width};
      for (const std::size_t block_samples :
           {std::size_t{1}, std::size_t{128}, std::size_t{1} << 17}) {
        CAPTURE(block_samples);
        Ends expected;
        std::uint64_t end = 0;
        for (std::size_t sample = 0; sample < samples; ++sample) {
          if (sample % block_samples == 0) {
            expected.push_back(end);
          }
          end += std::uint64_t{tile.start_gaps[sample]} + tile.durations[sample];
        }
        expected.push_back(end);
        Ends ends;
        REQUIRE(index_blocks(tile, block_samples, ends));
        // The first entry that differs, rather than 70,000 of them printed.
        REQUIRE(ends.size() == expected.size());
        const std::size_t differs = static_cast<std::size_t>(
            std::mismatch(ends.begin(), ends.end(), expected.begin()).first - ends.begin());
        CHECK(differs == ends.size());
      }
    }
  }
}

struct Selected {
  std::size_t position;
  std::vector<PlacedSample> samples;
  std::vector<std::string> group_names;

  friend bool operator==(const Selected&, const Selected&) = default;
};

template <typename Profile>
std::vector<Selected> selection(const Profile& profile, const Query& query) {
  std::vector<Selected> tiles;
  for_each_selected_sample(profile, query, [&](const TileSelection& tile) {
    tiles.push_back({tile.position,
                     {tile.samples.begin(), tile.samples.end()},
                     {tile.group_names.begin(), tile.group_names.end()}});
  });
  return tiles;
}

TEST_CASE("windows and points in time read through block indexes answer as over the records") {
  std::mt19937_64 random(0xb10c);
  tests::RandomProfiles queries(0xb10d);
  const auto below = [&](std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
  };
  // No index, blocks of one sample, blocks that do not divide the tiles, and blocks longer than
  // the tiles, which a tile wrapped round the timeline reads whole.
  const std::size_t block_sizes[] = {0, 1, 2, 3, 16, 1024};
  for (int run = 0; run < 150; ++run) {
    CAPTURE(run);
    const ProfileReport report = tests::long_tile_report(random);
    std::vector<ColumnarProfile> indexed;
    for (const std::size_t block_samples : block_sizes) {
      indexed.push_back(to_columns(report, block_samples));
    }
    for (int q = 0; q < 8; ++q) {
      CAPTURE(q);
      Query query = queries.query();
      query.at_offset.reset();
      query.window.reset();
      const std::vector<std::uint64_t> found = tests::timeline_edges(report, query.shared_clock);
      const auto edge = [&] { return found[below(found.size())]; };
      switch (q % 4) {
        case 0: {  // between two edges, or from an edge for a random length
          const std::uint64_t from = edge();
          const std::uint64_t to = edge();
          query.window = TimeWindow{from, to > from ? to : from + 1 + below(3000)};
          break;
        }
        case 1:
          query.at_offset = edge();
          break;
        case 2: {  // both, the point inside the window or not
          const std::uint64_t from = edge();
          query.window = TimeWindow{from, from + 1 + below(5000)};
          query.at_offset = edge();
          break;
        }
        default:  // beyond every sample, or open to the end of the timeline
          query.window = below(2) == 0 ? TimeWindow{std::uint64_t{1} << 33, UINT64_MAX}
                                       : TimeWindow{edge(), UINT64_MAX};
          break;
      }
      const QueryReport expected = norv_profile::query(report, query);
      const BalanceReport expected_balance = balance(report, query);
      const std::vector<Selected> expected_selection = selection(report, query);
      for (std::size_t k = 0; k < indexed.size(); ++k) {
        CAPTURE(block_sizes[k]);
        const ProfileColumns& columns = indexed[k].view();
        REQUIRE(norv_profile::query(columns, query) == expected);
        std::vector<TileRange> each;
        for (std::size_t t = 0; t < columns.tiles.size(); ++t) {
          each.push_back({t, t + 1});
        }
        if (!each.empty()) {
          REQUIRE(norv_profile::query(columns, query, each, 2) == expected);
        }
        REQUIRE(balance(columns, query) == expected_balance);
        REQUIRE(selection(columns, query) == expected_selection);
      }
    }
  }
}

}  // namespace
}  // namespace norv_profile
