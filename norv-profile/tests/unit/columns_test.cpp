/*
 * Checks that packing records into columns loses nothing and uses the expected width. Single tiles
 * go through the encoder, and one column is read back in bulk and by index. Whole reports go to
 * columns and back to records, which must equal the input, for random, regular and empty reports
 * alike.
 */
#include <cstdint>
#include <random>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/columns.hpp>
#include <norv_profile/workload.hpp>

#include "fixture.hpp"
#include "random_profiles.hpp"
#include "same_records.hpp"

namespace norv_profile {
namespace {

// A column stores each value less the smallest, its base, in 0, 1, 2 or 4 bytes. 300 to 555 spans
// 255 and fits one byte, 5 to 261 spans 256 and needs two, and 65536 needs four. Equal values take
// no bytes, as the base says it all.
TEST_CASE("a column is packed as narrow as the range of its values") {
  struct Case {
    std::vector<std::uint32_t> phases;
    std::uint8_t width;
    std::uint32_t base;
  };
  const auto [phases, width, base] = GENERATE(values<Case>({
      {{7, 7, 7}, 0, 7},
      {{300, 555, 400}, 1, 300},
      {{5, 261}, 2, 5},
      {{0, 65535}, 2, 0},
      {{0, 65536}, 4, 0},
      {{4294967295U, 0, 12}, 4, 0},
  }));
  TileProfile tile{.physical_tile = 3, .samples = {}};
  for (const std::uint32_t phase : phases) {
    tile.samples.push_back(tests::sample(phase, ProfileStepKind::Compute, "k", 0, 0));
  }
  ColumnEncoder encoder;
  const EncodedTile encoded = encoder.encode(tile);
  const PackedColumn& column = encoded.columns().phases;
  CHECK(column.width == width);
  CHECK(column.base == base);
  std::vector<std::uint32_t> unpacked(phases.size());
  unpack(column, 0, unpacked);
  CHECK(unpacked == phases);
  for (std::size_t i = 0; i < phases.size(); ++i) {
    CHECK(column[i] == phases[i]);
  }
  // Unpacking from 1 shows that the start counts values, not bytes, and that the destination's
  // size sets how many are read.
  std::vector<std::uint32_t> tail(phases.size() - 1);
  unpack(column, 1, tail);
  CHECK(tail == std::vector<std::uint32_t>(phases.begin() + 1, phases.end()));
}

TEST_CASE("columns hold exactly the records they were built from") {
  SECTION("random reports with exchange activities, wraps, overlaps and kinds out of range") {
    tests::RandomProfiles random(0xc01);
    std::mt19937 random_bits(7);
    const auto extra = [&] { return static_cast<std::uint32_t>(random_bits()); };
    for (int run = 0; run < 500; ++run) {
      CAPTURE(run);
      ProfileReport report = random.report();
      for (TileProfile& tile : report.tiles) {
        for (CycleSample& sample : tile.samples) {
          if (extra() % 3 == 0) {
            sample.step.exchange_event_cycles = extra() % 5 == 0 ? 0 : extra();
            for (unsigned a = extra() % 4; a > 0; --a) {
              // Start and end are drawn independently, so an activity may end before it starts and
              // must still come back unchanged.
              sample.step.exchange_activities.push_back(
                  {static_cast<ProfileExchangeActivityKind>(extra() % 3), extra(), extra()});
            }
          }
          if (extra() % 50 == 0) {
            sample.step.kind = static_cast<ProfileStepKind>(200);
          }
          sample.step.local_index = extra() % 2 == 0 ? extra() : 0;
        }
      }
      const ColumnarProfile columns = to_columns(report);
      REQUIRE(tests::same_records(to_records(columns.view()), report));
    }
  }
  SECTION("the benchmark's whole run, packed narrow") {
    const ProfileReport report = workload::whole_run(6, 700);
    const ColumnarProfile columns = to_columns(report);
    CHECK(tests::same_records(to_records(columns.view()), report));
    // Back-to-back samples: small gaps and durations, one byte for the rest.
    const TileColumns& tile = columns.view().tiles[1];
    // The width follows the spread of a column, not its largest value: one byte means the gaps
    // differ by at most 255.
    CHECK(tile.start_gaps.width == 1);
    CHECK(tile.durations.width == 2);
    CHECK(tile.kernels.width == 1);
    CHECK(tile.exchange_count == 0);
  }
  SECTION("no tiles, and a tile without samples") {
    // The tile must survive with its number although it has no sample to carry it.
    const ProfileReport report{.clock_hz = 5, .tiles = {{.physical_tile = 9, .samples = {}}}};
    CHECK(tests::same_records(to_records(to_columns(report).view()), report));
    const ProfileReport none{.clock_hz = 5, .tiles = {}};
    CHECK(tests::same_records(to_records(to_columns(none).view()), none));
  }
}

}  // namespace
}  // namespace norv_profile
