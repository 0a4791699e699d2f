// Writes the seed corpora of the fuzz targets from small fixtures like those of the unit tests,
// or, with --check, tells whether a directory already holds exactly these seeds. Each seed is
// decoded and encoded again first, which fails if the decoders and encoders drifted apart.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <norv_profile/balance.hpp>
#include <norv_profile/query.hpp>

#include "fixture.hpp"
#include "input_format.hpp"

namespace norv_profile::fuzz {
namespace {

using tests::sample;
constexpr auto kCompute = ProfileStepKind::Compute;
// The last value a 32-bit tile counter holds before it wraps to 0, so kTop - 99 lies 100 cycles
// before the wrap.
constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
// As a sample_limit this is the largest value the type can hold, so no listing can be longer than
// it.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// One corpus file: write and check both build its path as root / target / name, so a name must be
// unique within its target or the later seed would overwrite the earlier one.
struct Seed {
  std::string target;
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Fixes the clock at 1 GHz. Seeds that need another clock, such as no_tiles and unequal_clocks,
// spell out a ProfileReport instead.
ProfileReport report_of(std::vector<TileProfile> tiles) {
  return {.clock_hz = 1000000000, .tiles = std::move(tiles)};
}

// Works on its own copy of the sample and replaces the whole metadata list, so entries already
// there do not survive.
CycleSample with_metadata(CycleSample s, std::vector<ProfileMetadata> metadata) {
  s.step.metadata = std::move(metadata);
  return s;
}

// The three parts share one byte stream without names between them, so they must be decoded in the
// order they were encoded: query, report, limits. The decoded values are encoded a second time and
// the two byte strings compared, which needs no equality operator on the records.
std::vector<std::uint8_t> encoded(const Query& q, const ProfileReport& report,
                                  const BalanceLimits& limits = {}) {
  ByteSink out;
  query(out, q);
  fuzz::report(out, report);
  balance_limits(out, limits);
  ByteSource in(out.bytes());
  const Query decoded_query = query(in);
  const ProfileReport decoded_report = fuzz::report(in);
  const BalanceLimits decoded_limits = balance_limits(in);
  ByteSink again;
  query(again, decoded_query);
  fuzz::report(again, decoded_report);
  balance_limits(again, decoded_limits);
  // Bytes left in the source mean that a decoder read less than its encoder wrote; differing bytes
  // mean that a value changed on the way.
  if (!in.empty() || again.bytes() != out.bytes()) {
    unencodable("this query seed without loss");
  }
  return out.bytes();
}

// The same round trip for an exchange input: the event's length comes first, then the activities.
std::vector<std::uint8_t> encoded(std::uint64_t event_cycles,
                                  const std::vector<ProfileExchangeActivity>& list) {
  ByteSink out;
  extent(out, event_cycles);
  activities(out, list);
  ByteSource in(out.bytes());
  const std::uint64_t decoded_event = extent(in);
  const std::vector<ProfileExchangeActivity> decoded_list = activities(in);
  ByteSink again;
  extent(again, decoded_event);
  activities(again, decoded_list);
  if (!in.empty() || again.bytes() != out.bytes()) {
    unencodable("this exchange seed without loss");
  }
  return out.bytes();
}

std::vector<std::uint8_t> encoded(const CalibrationInput& input) {
  ByteSink out;
  calibration_input(out, input);
  ByteSource in(out.bytes());
  const CalibrationInput decoded = calibration_input(in);
  ByteSink again;
  calibration_input(again, decoded);
  if (!in.empty() || again.bytes() != out.bytes()) {
    unencodable("this calibration seed without loss");
  }
  return out.bytes();
}

void add_query_seeds(std::vector<Seed>& seeds) {
  // Each seed passes through encoded before it is stored, so a fixture that does not survive the
  // round trip is reported while the seeds are built, before its file is touched.
  const auto add = [&](std::string name, const Query& q, const ProfileReport& report,
                       const BalanceLimits& limits = {}) {
    seeds.push_back({"query", std::move(name), encoded(q, report, limits)});
  };
  // Entries at 1000 and 1050: a crop of 50 cycles, or none on the shared clock.
  const ProfileReport cropped = report_of(
      {{1, {sample(0, kCompute, "add", 1000, 1100), sample(1, kCompute, "gemm", 1100, 1300)}},
       {2, {sample(0, kCompute, "add", 1050, 1200)}}});
  add("cropped_entries", Query{}, cropped);
  Query by_tile_shared;
  by_tile_shared.group_by = GroupBy::Tile;
  by_tile_shared.shared_clock = true;
  by_tile_shared.sample_limit = 10;
  add("shared_clock_by_tile", by_tile_shared, cropped);

  // Tile 1 enters 100 cycles before the wrap and ends at 100, so its sample lasts 200 cycles
  // although end < start. Tile 2 enters at 50, which is 150 cycles after tile 1 modulo 2^32 even
  // though its reading is far smaller.
  Query by_phase_all;
  by_phase_all.group_by = GroupBy::Phase;
  by_phase_all.sample_limit = kAll;
  add("entries_across_the_wrap", by_phase_all,
      report_of({{1, {sample(0, kCompute, "add", kTop - 99, 100)}},
                 {2, {sample(0, kCompute, "add", 50, 250)}}}));

  // The entries read 0 and 2^31. Modulo 2^32 each is as far ahead of the other as behind it, so
  // the readings alone do not tell which tile came first.
  Query by_kind_name;
  by_kind_name.group_by = GroupBy::Kind;
  by_kind_name.sort_by = SortBy::Name;
  by_kind_name.sample_limit = 1;
  add("entries_half_the_range_apart", by_kind_name,
      report_of({{0, {sample(0, kCompute, "add", 0, 10)}},
                 {1, {sample(1, ProfileStepKind::Idle, "", 2147483648U, 2147483658U)}}}));

  // Three of the four samples last 100 cycles and tile 9's lasts 250, so a listing of two must
  // leave out at least one of the equals. Tile 2 also holds its later start, 300, ahead of 100.
  Query listing;
  listing.shared_clock = true;
  listing.sample_limit = 2;
  add("listing_order", listing,
      report_of({{5, {sample(0, kCompute, "a", 0, 100)}},
                 {2, {sample(0, kCompute, "a", 300, 400), sample(0, kCompute, "a", 100, 200)}},
                 {9, {sample(0, kCompute, "a", 40, 290)}}}));

  // Tile 2's second sample starts and ends at 1200, a length of 0 and not a full turn of the
  // counter. Tile 4 has no first sample and therefore no entry.
  Query at_point;
  at_point.at_offset = 10;
  at_point.sample_limit = 3;
  add("zero_lengths_and_empty_tiles", at_point,
      report_of({{2, {sample(0, kCompute, "a", 1000, 1100), sample(1, kCompute, "a", 1200, 1200)}},
                 {3, {sample(0, kCompute, "a", 1100, 1150)}},
                 {4, {}}}));

  // Physical tile 7 appears as two report tiles. The filter on kind has no value at all, while the
  // first sample's kind has an empty one, so the seed holds both cases.
  Query by_block;
  by_block.group_by = GroupBy::Metadata;
  by_block.metadata_key = "block";
  by_block.metadata = {{"block", "1"}, {"kind", std::nullopt}};
  by_block.limit = 0;
  by_block.sample_limit = 4;
  add("duplicate_tiles_by_metadata", by_block,
      report_of(
          {{7,
            {with_metadata(sample(0, kCompute, "add", 10, 20), {{"block", "1"}, {"kind", ""}}),
             with_metadata(sample(1, kCompute, "add", 20, 40), {{"block", "0"}})}},
           {7, {with_metadata(sample(1, kCompute, "add", 10, 20), {{"kind", "x"}})}}}));

  // The samples last 10, 30 and 20 cycles, so the longest is neither first nor last and a limit of
  // 1 has to pick it from the middle.
  Query limited;
  limited.sort_by = SortBy::WorkCycles;
  limited.limit = 1;
  limited.sample_limit = 1;
  add("limits_cut_groups_and_listing", limited,
      report_of({{1,
                  {sample(0, kCompute, "short", 0, 10), sample(1, kCompute, "long", 10, 40),
                   sample(2, kCompute, "middle", 40, 60)}}}));

  // Going by kind, kernel, tile and phase, two samples match: 5 to 50 on tile 1 and 30 to 45 on
  // tile 3. Each of the other three misses on exactly one: the exchange on kind, the phase 1
  // sample on phase, gemm on kernel.
  Query filtered;
  filtered.group_by = GroupBy::Operation;
  filtered.sort_by = SortBy::MaximumCycles;
  filtered.kind = kCompute;
  filtered.kernel = "add";
  filtered.operation_contains = "operation";
  filtered.tiles = {1, 3};
  filtered.phases = {0};
  add("every_filter", filtered,
      report_of(
          {{1,
            {sample(0, kCompute, "add", 5, 50), sample(0, ProfileStepKind::Exchange, "add", 50, 60),
             sample(1, kCompute, "add", 60, 70)}},
           {3, {sample(0, kCompute, "gemm", 5, 30), sample(0, kCompute, "add", 30, 45)}}}));

  // Both tiles enter at 100. Neither 150 nor 320 falls on a sample's edge, whether cycles are
  // counted on the raw counter or from that entry, so the bounds cut through samples.
  Query windowed;
  windowed.window = TimeWindow{150, 320};
  windowed.histogram = true;
  windowed.sample_limit = 4;
  add("window_clips_and_histogram", windowed,
      report_of({{1,
                  {sample(0, kCompute, "a", 100, 200), sample(1, kCompute, "a", 200, 300),
                   sample(2, kCompute, "b", 300, 900)}},
                 {2, {sample(0, kCompute, "a", 100, 160)}}}));

  Query counted;
  counted.sort_by = SortBy::Samples;
  counted.at_offset = 77;
  counted.sample_limit = 10;
  add("no_tiles", counted, {.clock_hz = 5, .tiles = {}});

  /* Two steps of phase 1, epochs 0 and 1, with the balance's lists cut to one row each. Physical
   * tile 3 is two report tiles, whose busy cycles in epoch 0 (100 of gemm, 40 of add) must join
   * before tile 5's 150 are weighed against them; in epoch 1 tiles 3 and 5 tie at 50. */
  const auto in_epoch_1 = [](CycleSample s) {
    s.step.epoch = 1;
    return s;
  };
  // Joined, tile 3 has 140 busy cycles in epoch 0 against tile 5's 150, which are 120 of conv and
  // 30 of exchange.
  add("balance_of_a_split_tile_with_cut_lists", Query{},
      report_of({{3,
                  {sample(1, kCompute, "gemm", 0, 100),
                   sample(1, ProfileStepKind::Synchronization, "", 100, 150),
                   in_epoch_1(sample(1, kCompute, "add", 150, 200))}},
                 {5,
                  {sample(1, kCompute, "conv", 0, 120),
                   sample(1, ProfileStepKind::Exchange, "", 120, 150),
                   in_epoch_1(sample(1, kCompute, "gemm", 150, 200))}},
                 {3, {sample(1, kCompute, "add", 0, 40)}}}),
      BalanceLimits{.steps = 1, .kernels = 1, .tiles = 1});
}

void add_exchange_seeds(std::vector<Seed>& seeds) {
  using Kind = ProfileExchangeActivityKind;
  const auto add = [&](std::string name, std::uint64_t event,
                       const std::vector<ProfileExchangeActivity>& list) {
    seeds.push_back({"exchange_role_cycles", std::move(name), encoded(event, list)});
  };
  add("no_activity", 10, {});
  // The event has no cycles, so the whole send lies outside it.
  add("empty_event", 0, {{Kind::Send, 0, 6}});
  // Cycles 4 and 5 belong to both roles: 6 of send and 4 of receive cover only 8 of the 10 cycles.
  add("send_and_receive_overlap", 10, {{Kind::Send, 0, 6}, {Kind::Receive, 4, 8}});
  add("send_and_partner_busy", 6, {{Kind::Send, 0, 4}, {Kind::PartnerBusy, 2, 5}});
  // Ends are exclusive, so the roles meet at 3 without sharing a cycle. They are listed against
  // time order.
  add("touching_roles", 6, {{Kind::Receive, 3, 6}, {Kind::Send, 0, 3}});
  // The sends add up to 10 cycles in an event of 8, because cycles 3 and 4 are in both.
  add("overlapping_sends", 8, {{Kind::Send, 0, 5}, {Kind::Send, 3, 8}});
  // Of these only the send reaches into the event, with cycles 5 to 10. The receive starts after
  // its end, and the last interval ends before it starts.
  add("cut_skipped_and_inverted", 10,
      {{Kind::Send, 5, 20}, {Kind::Receive, 12, 20}, {Kind::PartnerBusy, 7, 3}});
  // The event's length is 64 bits wide while activities hold 32-bit cycles, so even the longest
  // activity covers a small part of it.
  add("whole_counter_range", std::numeric_limits<std::uint64_t>::max(),
      {{Kind::Send, 0, kTop}, {Kind::Receive, 2147483648U, kTop}, {Kind::PartnerBusy, 1, 2}});
}

void add_calibration_seeds(std::vector<Seed>& seeds) {
  const auto add = [&](std::string name, std::vector<ProfileReport> reports) {
    seeds.push_back({"calibrate_profiles", std::move(name),
                     encoded(CalibrationInput{
                         .reports = std::move(reports), .target = "target", .build_id = "build"})});
  };
  // All these samples share phase, kind and kernel and differ only in their cycles and metadata.
  const auto invoked = [](std::uint32_t start, std::uint32_t end,
                          std::vector<ProfileMetadata> metadata) {
    return with_metadata(sample(0, kCompute, "add", start, end), std::move(metadata));
  };
  add("no_report", {});
  // The second report has the 1 GHz of report_of against 1.5 GHz here.
  add("unequal_clocks", {{.clock_hz = 1500000000, .tiles = {}}, report_of({})});
  // Two samples name a kernel but are not compute steps; the third is a compute step whose empty
  // kernel means that it runs none.
  add("nothing_to_measure", {report_of({{0,
                                         {sample(0, ProfileStepKind::Exchange, "add", 0, 10),
                                          sample(1, ProfileStepKind::Idle, "add", 10, 20),
                                          sample(2, kCompute, "", 20, 30)}}})});
  // With a count of 2, 40 cycles divide evenly into 20 each, while 41 leave a remainder. The other
  // counts, on 9 cycles each, are zero, no number, a leading space, 2^32 (one more than 32 bits
  // hold) and a plus sign.
  add("invocation_counts",
      {report_of(
          {{0,
            {invoked(0, 40, {{"invocations", "2"}}), invoked(40, 81, {{"invocations", "2"}}),
             invoked(81, 90, {{"invocations", "0"}}), invoked(90, 99, {{"invocations", "x"}}),
             invoked(99, 108, {{"invocations", " 1"}}),
             invoked(108, 117, {{"invocations", "4294967296"}}),
             invoked(117, 126, {{"invocations", "+2"}})}}})});
  // The name occurs twice, first with a value that is no number and then with 4, so the order of
  // the entries matters.
  add("only_the_first_count",
      {report_of({{0, {invoked(0, 40, {{"invocations", "x"}, {"invocations", "4"}})}}})});
  add("excluded_names",
      {report_of({{0,
                   {invoked(0, 10, {{"reason", "r"}, {"value", "v"}, {"Invocations", "2"}}),
                    invoked(10, 20, {{"block", "1"}, {"block", "0"}})}}})});
  // Kernel add runs for 20, 30 and 16 cycles, the last across the wrap: 6 cycles up to it and 10
  // after. Add differs in case alone.
  add("merged_over_tiles_and_reports",
      {report_of(
           {{0, {sample(0, kCompute, "add", 0, 20)}}, {1, {sample(0, kCompute, "add", 5, 35)}}}),
       report_of(
           {{0, {sample(0, kCompute, "add", kTop - 5, 10), sample(1, kCompute, "Add", 10, 12)}}})});
}

// Both write and check take their seeds from here, so a seed added to one of these functions is
// written and checked alike.
std::vector<Seed> all_seeds() {
  std::vector<Seed> seeds;
  add_query_seeds(seeds);
  add_exchange_seeds(seeds);
  add_calibration_seeds(seeds);
  return seeds;
}

// Stream buffer iterators copy each byte as it is, white space included. A file that cannot be
// opened yields an empty vector and no error.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the seeds' files and leaves other files in the directories alone. It stops at the first
// failure, and the seeds written before that stay.
int write(const std::filesystem::path& root) {
  for (const Seed& seed : all_seeds()) {
    std::filesystem::create_directories(root / seed.target);
    std::ofstream out(root / seed.target / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers opening and
    // writing.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (root / seed.target / seed.name).c_str());
      return 1;
    }
  }
  return 0;
}

// Every generated seed must be in place with these bytes; other files (kept findings) may be.
int check(const std::filesystem::path& root) {
  int stale = 0;
  for (const Seed& seed : all_seeds()) {
    const std::filesystem::path path = root / seed.target / seed.name;
    // Existence is tested on its own because file_bytes returns the same empty vector for a
    // missing file as for an empty one. The loop carries on after a mismatch, so one run lists
    // each stale seed.
    if (!std::filesystem::exists(path) || file_bytes(path) != seed.bytes) {
      std::fprintf(stderr, "seed %s is missing or out of date\n", path.c_str());
      stale = 1;
    }
  }
  return stale;
}

}  // namespace
}  // namespace norv_profile::fuzz

// Exits with 0 on success, 1 when a seed is stale or cannot be built or written, and 2 when the
// arguments fit neither form.
int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 1) {
      return norv_profile::fuzz::write(std::filesystem::path(arguments[0]));
    }
    if (arguments.size() == 2 && arguments[0] == "--check") {
      return norv_profile::fuzz::check(std::filesystem::path(arguments[1]));
    }
  } catch (const std::exception& error) {
    // Errors thrown by the filesystem calls, such as a directory that cannot be created, end here
    // as a message and exit code 1.
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: norv_profile_fuzz_seeds [--check] <corpus directory>\n");
  return 2;
}
