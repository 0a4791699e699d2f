// Calibration in parts: partial states of profiles and of their tiles, merged in any order and
// through their bytes, against the calibration of the whole.
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>

#include "damage_refused.hpp"
#include "fixture.hpp"
#include "model.hpp"
#include "random_profiles.hpp"
#include "resealed.hpp"

namespace norv_profile {
namespace {

// Returns the decoded state rather than the one passed in, so that whatever the caller merges or
// finishes next really came out of the bytes.
CalibrationPartial through_bytes(const CalibrationPartial& state) {
  CalibrationPartial decoded = decode_calibration_partial(encode(state));
  REQUIRE(decoded == state);
  return decoded;
}

TEST_CASE("partial states of any parts, merged in any order, finish as the whole calibration") {
  std::mt19937_64 random(0xca1b);
  const auto below = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  for (int run = 0; run < 400; ++run) {
    CAPTURE(run);
    const std::vector<ProfileReport> reports = tests::calibration_reports(random);
    std::vector<CalibrationPartial> parts;
    for (const ProfileReport& report : reports) {
      // About half the profiles enter whole from their records and the rest in pieces from their
      // columns, so one merge can mix both origins.
      if (below(2) == 0) {
        parts.push_back(calibration_partial(report));
        continue;
      }
      // The columns in random runs of tiles, empty ones among them; a profile without tiles
      // still brings its clock.
      const ColumnarProfile columns = to_columns(report);
      std::size_t first = 0;
      // The body runs once even without tiles, giving the range {0, 0}; a loop that tested first
      // would add no part for such a profile. With three tiles, draws of 2, 0 and 1 give {0, 2},
      // {2, 2} and {2, 3}.
      do {
        const std::size_t last = std::min(report.tiles.size(), first + below(3));
        parts.push_back(calibration_partial(columns.view(), {first, last}));
        first = last;
      } while (first < report.tiles.size());
    }
    // A random merge tree.
    while (parts.size() > 1) {
      const std::size_t into = below(parts.size());
      // Drawing from one fewer and stepping over the target picks two different parts with equal
      // chance for each other part: with three parts and into = 1, the draws 0 and 1 become 0 and
      // 2.
      std::size_t from = below(parts.size() - 1);
      from += from >= into ? 1 : 0;
      // Only the source passes through bytes here; the target keeps its in-memory form until it is
      // itself a source or reaches the final check.
      merge(parts[into], through_bytes(parts[from]));
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(from));
    }
    // There is at least one report and each adds at least one part, so front() exists. A result
    // that is an error has to match as well as a database.
    REQUIRE(finish(through_bytes(parts.front()), "t", "b") ==
            calibrate_profiles(std::span<const ProfileReport>(reports), "t", "b"));
  }
}

TEST_CASE("calibration in parts on threads gives the database of the whole") {
  std::mt19937_64 random(0x7ea5);
  const auto below = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  for (int run = 0; run < 200; ++run) {
    CAPTURE(run);
    const std::vector<ProfileReport> reports = tests::calibration_reports(random);
    std::vector<ColumnarProfile> owned;
    std::vector<ProfileColumns> columns;
    std::vector<std::vector<TileRange>> parts;
    for (const ProfileReport& report : reports) {
      // The columns refer to data held by the owned profiles, which therefore must live until the
      // last calibration below. Earlier views stay in use while the vector grows.
      columns.push_back(owned.emplace_back(to_columns(report)).view());
      std::vector<TileRange>& cuts = parts.emplace_back();
      // Here a profile without tiles gets an empty list of ranges, yet still one list, as the
      // lists pair with the profiles by position. A draw of 0 adds an empty range and leaves first
      // where it was.
      for (std::size_t first = 0; first < report.tiles.size();) {
        const std::size_t last = std::min(report.tiles.size(), first + below(3));
        cuts.push_back({first, last});
        first = last;
      }
    }
    const auto expected = calibrate_profiles(std::span<const ProfileReport>(reports), "t", "b");
    // The thread count may change how the work is shared out but not the result, and 0 has to be
    // accepted too.
    for (const std::size_t threads : {0, 1, 2, 3}) {
      CAPTURE(threads);
      REQUIRE(calibrate_profiles(columns, parts, "t", "b", threads) == expected);
    }
  }
  REQUIRE(calibrate_profiles({}, std::span<const std::vector<TileRange>>(), "t", "b", 2) ==
          calibrate_profiles(std::span<const ProfileReport>(), "t", "b"));
}

// Cycles that fit 16 bits are kept apart from those that do not: one key's cycles on both sides
// of 2^16, few of them (ranks by selection) and many (ranks by counting), measured whole, in
// parts on threads and through partial states, against the model's sorted list.
TEST_CASE("cycles on both sides of 2^16 measure as one list, whole and in parts") {
  struct Case {
    const char* name;
    std::uint32_t samples;
    std::uint32_t (*cycles)(std::uint32_t);
  };
  // Sorted, the few are 1, 3, 65535, 65535, 65536, 70000 and 200000, so both sides of the boundary
  // and a repeat are present. For the many, 7919 shares no factor with 10000, so 20000 samples hit
  // each value from 60000 to 69999 exactly twice: 11072 samples fit 16 bits and 8928 do not. The
  // product stays below 2^32.
  const Case cases[] = {
      {"few", 7,
       [](std::uint32_t i) {
         return std::array<std::uint32_t, 7>{65535, 65536, 3, 70000, 65535, 1, 200000}[i];
       }},
      {"many", 20000, [](std::uint32_t i) { return 60000 + i * 7919 % 10000; }},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    ProfileReport report{.clock_hz = 1000, .tiles = {}};
    for (std::uint32_t tile = 0; tile < 4; ++tile) {
      report.tiles.push_back({tile, {}});
    }
    for (std::uint32_t i = 0; i < c.samples; ++i) {
      // Dealing samples out in turn splits the key over all tiles. In the few case tile 0 gets
      // 65535 twice and tile 3 only 70000, so some parts hold cycles of one side alone and the
      // merge has to join the sides.
      std::vector<CycleSample>& samples = report.tiles[i % 4].samples;
      // Each sample begins where the tile's previous one ended, so only its length varies.
      const std::uint32_t start = samples.empty() ? 0 : samples.back().end_cycle;
      samples.push_back(
          tests::sample(0, ProfileStepKind::Compute, "k", start, start + c.cycles(i)));
    }
    const std::vector<ProfileReport> reports = {report};
    // The expected value comes from the reference model, so a mistake shared by the library's
    // whole and partial paths would still show.
    const auto expected = model::calibrate_profiles(reports, "t", "b");
    REQUIRE(calibrate_profiles(std::span<const ProfileReport>(reports), "t", "b") == expected);
    const ColumnarProfile owned = to_columns(report);
    const std::vector<ProfileColumns> columns = {owned.view()};
    const std::vector<std::vector<TileRange>> parts = {{{0, 1}, {1, 3}, {3, 4}}};
    for (const std::size_t threads : {1, 3}) {
      CAPTURE(threads);
      CHECK(calibrate_profiles(columns, parts, "t", "b", threads) == expected);
    }
    // The first part stays in memory as the accumulator, while the others arrive through their
    // bytes.
    CalibrationPartial state = calibration_partial(columns.front(), parts.front()[0]);
    for (std::size_t part = 1; part < parts.front().size(); ++part) {
      merge(state, through_bytes(calibration_partial(columns.front(), parts.front()[part])));
    }
    CHECK(finish(state, "t", "b") == expected);
  }
}

TEST_CASE("parts that are not the profiles' tiles are refused") {
  const ColumnarProfile owned = to_columns(ProfileReport{.clock_hz = 1, .tiles = {{0, {}}}});
  const std::vector<ProfileColumns> columns = {owned.view()};
  // The profile has a single tile, so {0, 1} is the widest range it allows. The last case stays
  // within those bounds and is wrong only in its order. Misuse of this kind throws, unlike a
  // calibration error, which is returned as a value.
  const std::vector<std::vector<std::vector<TileRange>>> refused = {
      {},          // no list for the profile
      {{}, {}},    // one list too many
      {{{0, 2}}},  // past the last tile
      {{{1, 0}}},  // backwards
  };
  for (const auto& parts : refused) {
    CAPTURE(parts.size());
    REQUIRE_THROWS_AS(calibrate_profiles(columns, parts, "t", "b", 1), std::invalid_argument);
  }
  REQUIRE_THROWS_AS(calibration_partial(columns.front(), {0, 2}), std::invalid_argument);
}

TEST_CASE("a state without profiles finishes as a calibration of none") {
  CalibrationPartial none;
  REQUIRE(finish(none, "t", "b") == calibrate_profiles(std::span<const ProfileReport>(), "t", "b"));
  // Merging two states without profiles must not count as having seen one, so the same error has
  // to come back.
  merge(none, through_bytes(CalibrationPartial{}));
  REQUIRE(finish(none, "t", "b") == std::variant<CalibrationDatabase, CalibrationError>(
                                        CalibrationError{"at least one profile is required"}));
}

// A small valid state for the damage cases: keys ascend, the first numbers of each key's pairs
// ascend, and no second number is 0. The edits below break these rules one at a time, so the order
// written here matters.
CalibrationPartial two_keys() {
  return {.clock_hz = 1000,
          .clocks_differ = false,
          .counts = {{{"k0", {{"block", "1"}}}, {{3, 2}, {7, 1}}}, {{"k1", {}}, {{5, 4}}}}};
}

TEST_CASE("bytes that are not a partial state are refused with what is wrong") {
  const std::string valid = encode(two_keys());
  REQUIRE(decode_calibration_partial(valid) == two_keys());

  SECTION("cut anywhere, or any byte changed") {
    tests::require_damage_refused(
        valid, [](const std::string& bytes) { return decode_calibration_partial(bytes); });
  }

  SECTION("sealed, but breaking what a state promises") {
    // Overwrites as many bytes as it is given, so later fields keep their places, and then seals
    // the result again. Without the new seal the decoder could stop there before it reached the
    // edited field.
    const auto with = [&](std::size_t at, std::string_view bytes) {
      std::string edited = valid;
      edited.replace(at, bytes.size(), bytes);
      return tests::resealed(edited);
    };
    // Breaks a rule in the structure and encodes the result, which relies on encode writing the
    // state as it finds it.
    const auto state_with = [](auto change) {
      CalibrationPartial state = two_keys();
      change(state);
      return encode(state);
    };
    // Numbers are stored lowest byte first, so the edit at byte 8 reads as 2 and the one at byte
    // 24 as 2^60 - 1 keys. The explicit lengths keep the zero bytes, at which a plain literal
    // would end. Equal neighbours count as out of order, for keys and for cycles alike.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {with(8, std::string("\2\0\0\0", 4)), "version 2"},
        {with(12, std::string("\4\0\0\0", 4)), "unknown flags"},
        {with(12, std::string("\0\0\0\0", 4)), "without a profile holds"},
        {with(24, std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8)), "keys exceeds"},
        {tests::resealed(valid.substr(0, valid.size() - 8) + "x" + valid.substr(valid.size() - 8)),
         "bytes after"},
        {state_with([](auto& s) { std::swap(s.counts[0], s.counts[1]); }), "keys out of order"},
        {state_with([](auto& s) { s.counts[1].key = s.counts[0].key; }), "keys out of order"},
        {state_with([](auto& s) { s.counts[0].cycle_counts.clear(); }), "without counts"},
        {state_with([](auto& s) { s.counts[0].cycle_counts[0].second = 0; }), "zero"},
        {state_with([](auto& s) { s.counts[0].cycle_counts[1].first = 3; }), "out of order"},
        {state_with([](auto& s) { s.clock_hz.reset(); }), "without a profile holds"},
    };
    for (const auto& [bytes, message] : cases) {
      CAPTURE(message);
      // Matching the message shows that the intended rule refused the bytes, not some other check.
      REQUIRE_THROWS_WITH(decode_calibration_partial(bytes), Catch::Contains(message));
    }
  }
}

}  // namespace
}  // namespace norv_profile
