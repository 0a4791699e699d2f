/*
 * Tests the trace export from its parts upwards: JSON strings and fixed-point numbers, the
 * conversion of cycles to microseconds, the layout of spans, and then whole exports. Tables of
 * hand-worked cases pin down the parts. Random profiles then go through the export twice, from
 * records and from columns; the two texts must be equal, and the parsed trace must nest and agree
 * with the sample count of the query. Text under test is collected in memory by `written`, which
 * `exported` builds on.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <catch2/catch.hpp>
#include <nlohmann/json.hpp>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>

#include "json_text.hpp"
#include "random_profiles.hpp"
#include "trace_export.hpp"
#include "trace_layout.hpp"

namespace norv_profile::cli {
namespace {

// What `write` puts into a JsonText, drained through a buffer small enough to fill many times.
template <typename Write>
std::string written(Write write) {
  std::string out;
  JsonText text([&](std::string_view bytes) { out += bytes; }, 64);
  write(text);
  // Has to come before the return: bytes waiting in a buffer that is not yet full would otherwise
  // be missing from the result.
  text.flush();
  return out;
}

TEST_CASE("strings are escaped where JSON needs it and keep their UTF-8") {
  const std::string long_text(200, 'a');
  // GENERATE_REF, since the rows use the local `long_text`, which a plain GENERATE cannot capture.
  // Strings with control bytes are given an explicit length where a zero byte would end them
  // early. In the rows that are not UTF-8, each offending byte gets its own U+FFFD (EF BF BD): the
  // three bytes of the surrogate become three of them, the two of the cut-off sequence two.
  const auto [text, expected] = GENERATE_REF(table<std::string, std::string>({
      {"", R"("")"},
      {"layer0/matmul", R"("layer0/matmul")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f)"
                                       "\x7f\""},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8: a stray continuation, an overlong form, a surrogate, a sequence
      // cut short at the end, a lead byte that never starts one.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xFF\n", "\"\xEF\xBF\xBD\\n\""},
      // Longer than the buffer, plain and escaped.
      {long_text, '"' + long_text + '"'},
      {long_text + "\"" + long_text, '"' + long_text + "\\\"" + long_text + '"'},
  }));
  CAPTURE(text);
  // The capture gives the structured binding a new name because some compilers do not let a lambda
  // capture one directly.
  CHECK(written([&input = text](JsonText& json) { json.string(input); }) == expected);
  // Whatever the bytes, the result is one JSON string.
  CHECK_NOTHROW(nlohmann::json::parse(expected));
}

TEST_CASE("fixed-point numbers are written without trailing zeros") {
  // The value is units / 10^decimals: 7510 with 4 decimals is 0.7510, written 0.751, and 10000
  // loses its point as well. The rows with 18 decimals have more digits than a double holds, so
  // they pass only if the digits come from integer arithmetic.
  const auto [units, decimals, expected] = GENERATE(table<std::uint64_t, unsigned, std::string>({
      {0, 4, "0"},
      {7510, 4, "0.751"},
      {1, 4, "0.0001"},
      {10000, 4, "1"},
      {10001, 4, "1.0001"},
      {123456789, 3, "123456.789"},
      {42, 0, "42"},
      {std::numeric_limits<std::uint64_t>::max(), 0, "18446744073709551615"},
      {std::numeric_limits<std::uint64_t>::max(), 18, "18.446744073709551615"},
      {1000000000000000001, 18, "1.000000000000000001"},
  }));
  CAPTURE(units, decimals);
  CHECK(written([units = units, decimals = decimals](JsonText& json) {
          json.fixed(units, decimals);
        }) == expected);
}

TEST_CASE("cycles become microseconds rounded down, at a precision that keeps cycles apart") {
  // The expected precision is the smallest number of decimals for which 10^(6 + decimals) is at
  // least the clock rate: 1.33 GHz needs 10^10, hence 4. Units are cycles x 10^(6 + decimals) /
  // clock_hz rounded down, so 110 cycles give 827.06, or 827. For the longest timeline that
  // product is about 8.6 x 10^19, more than 64 bits hold, although the quotient fits.
  const auto [clock_hz, cycles, decimals, units] =
      GENERATE(table<std::uint64_t, std::uint64_t, unsigned, std::uint64_t>({
          {1330000000, 0, 4, 0},
          {1330000000, 1, 4, 7},                     // 0.000751... µs
          {1330000000, 110, 4, 827},                 // 0.082706... µs
          {1330000000, 1330, 4, 10000},              // exactly 1 µs
          {1330000000, 8589934591, 4, 64585974368},  // the end of the longest timeline
          {1000000000, 1, 3, 1},
          {1000000, 7, 0, 7},
          {1000, 3, 0, 3000},
          {1, 2, 0, 2000000},
          {1000001, 1000001, 1, 10000000},
          // Above 10^19 Hz the scale stops at 10^19: 2^33 cycles of a 2^64 - 1 Hz clock.
          {std::numeric_limits<std::uint64_t>::max(), 8589934592, 13, 4656612873},
      }));
  CAPTURE(clock_hz, cycles);
  const Microseconds microseconds(clock_hz);
  CHECK(microseconds.decimals() == decimals);
  CHECK(microseconds.units(cycles) == units);
}

TEST_CASE("every cycle is at least one unit of microseconds") {
  // 999999 and 9999999999 lie just below a power of ten, where a cycle is barely longer than one
  // unit and a scale one step coarser would give neighbouring cycles the same number.
  const std::uint64_t clock_hz = GENERATE(1, 999999, 1000001, 1330000000, 9999999999);
  const Microseconds microseconds(clock_hz);
  CAPTURE(clock_hz);
  for (std::uint64_t cycle = 0; cycle < 100000; ++cycle) {
    // REQUIRE ends the loop at the first failure instead of reporting up to 100000 of them.
    REQUIRE(microseconds.units(cycle + 1) > microseconds.units(cycle));
  }
}

using Spans = std::vector<CycleSpan>;

TEST_CASE("a thread's spans are laid out one after another") {
  // Used as a ceiling that cuts nothing, so that those cases show the effect of overlaps and order
  // alone.
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    Spans wanted;
    std::uint64_t floor;
    std::uint64_t ceiling;
    // Indexed like `wanted`, not by time. In the out-of-order case {20, 55} is laid before {50,
    // 60}, which is cut to {55, 60} but still stands at index 0.
    Spans shown;
    std::vector<std::uint32_t> order;
  };
  const auto c = GENERATE(values<Case>({
      {"in order, apart",
       {{0, 10}, {10, 20}, {25, 30}},
       0,
       kNone,
       {{0, 10}, {10, 20}, {25, 30}},
       {0, 1, 2}},
      {"an overlap cuts the later start",
       {{0, 10}, {5, 20}},
       0,
       kNone,
       {{0, 10}, {10, 20}},
       {0, 1}},
      {"one held whole is empty at the end",
       {{0, 30}, {5, 20}, {30, 40}},
       0,
       kNone,
       {{0, 30}, {30, 30}, {30, 40}},
       {0, 1, 2}},
      {"out of order is sorted by start",
       {{50, 60}, {0, 10}, {20, 55}},
       0,
       kNone,
       {{55, 60}, {0, 10}, {20, 55}},
       {1, 2, 0}},
      {"equal starts keep their order", {{5, 8}, {5, 20}}, 0, kNone, {{5, 8}, {8, 20}}, {0, 1}},
      {"the floor and the ceiling bound them",
       {{0, 10}, {12, 40}, {45, 50}},
       5,
       30,
       {{5, 10}, {12, 30}, {30, 30}},
       {0, 1, 2}},
      {"an empty span stays empty", {{3, 3}, {3, 9}}, 0, kNone, {{3, 3}, {3, 9}}, {0, 1}},
      {"nothing", {}, 7, kNone, {}, {}},
  }));
  CAPTURE(c.name);
  std::vector<std::uint32_t> order;
  Spans shown;
  const std::uint64_t end = lay_out_in_sequence(c.wanted, c.floor, c.ceiling, order, shown);
  CHECK(shown == c.shown);
  CHECK(order == c.order);
  // The last span laid is the one `order` ends with, not the last element of `shown`: out of
  // order, the end is 60 from index 0, while `shown` ends with 55. Without spans there is no
  // back() to read, and the floor is expected.
  CHECK(end == (c.order.empty() ? c.floor : c.shown[c.order.back()].end));
}

// `profile` is a template parameter, so the same call reaches the overload for records or the one
// for columns.
std::string exported(const auto& profile, const Query& query) {
  return written([&](JsonText& text) { export_trace_events(profile, query, "run", text); });
}

// The complete events of one thread, as [start, end) in cycles from their arguments, either do
// not overlap or one holds the other; an activity lies inside the sample before it. Returns the
// number of sample events and of activity events.
std::pair<std::size_t, std::size_t> check_nesting(const nlohmann::json& trace) {
  std::map<std::uint32_t, std::vector<std::tuple<std::uint64_t, std::uint64_t>>> threads;
  std::size_t samples = 0;
  std::size_t activities = 0;
  // Shared by all threads, so the check relies on each activity being written after its own sample
  // and before the next one, of whatever tile. Until a sample is seen it is {0, 0}, which admits
  // only an empty activity at cycle 0.
  std::tuple<std::uint64_t, std::uint64_t> sample{};
  for (const auto& event : trace.at("traceEvents")) {
    if (event.at("ph") != "X") {
      continue;
    }
    // Read from the arguments because they are whole cycles; the microseconds of the event are
    // rounded down and could not show exact containment.
    const std::uint64_t start = event.at("args").at("start_cycle");
    const std::tuple span{start, start + event.at("args").at("cycles").get<std::uint64_t>()};
    if (event.at("cat") == "exchange_activity") {
      ++activities;
      CHECK(std::get<0>(span) >= std::get<0>(sample));
      CHECK(std::get<1>(span) <= std::get<1>(sample));
    } else {
      ++samples;
      sample = span;
    }
    threads[event.at("tid")].push_back(span);
  }
  for (auto& [tid, spans] : threads) {
    // Outer spans first; then every span must end by the end of the innermost one still open.
    std::sort(spans.begin(), spans.end(), [](const auto& left, const auto& right) {
      // With equal starts the longer span goes first, so that the holder is opened before what it
      // holds. The other way round, {0, 10} before {0, 120} would be reported as a breach.
      return std::get<0>(left) != std::get<0>(right) ? std::get<0>(left) < std::get<0>(right)
                                                     : std::get<1>(left) > std::get<1>(right);
    });
    // Ends of the spans still open, innermost last. As long as the spans nest, no end is later
    // than the one below it, so comparing with the last is enough.
    std::vector<std::uint64_t> open;
    for (const auto& [start, end] : spans) {
      // Spans are half-open, so one that ends exactly where the next starts is closed, not its
      // holder.
      while (!open.empty() && open.back() <= start) {
        open.pop_back();
      }
      CAPTURE(tid, start, end);
      // The extra parentheses are needed because Catch2 cannot take apart an expression with ||.
      CHECK((open.empty() || end <= open.back()));
      open.push_back(end);
    }
  }
  return {samples, activities};
}

TEST_CASE("random profiles export alike from records and columns, nested, every sample once") {
  tests::RandomProfiles random(20261217);
  std::size_t exchange_activities = 0;
  for (int round = 0; round < 300; ++round) {
    ProfileReport report = random.report();
    // A clock of 0 Hz makes the export throw, which has a test of its own below.
    report.clock_hz = report.clock_hz == 0 ? 1330000000 : report.clock_hz;
    // Activities that overlap each other and run past their event and their sample.
    for (auto& tile : report.tiles) {
      for (auto& sample : tile.samples) {
        if (sample.step.kind == ProfileStepKind::Exchange) {
          // Receive starts at 60, before Send ends at 120, and its 400 goes past the event's 150,
          // so there is both an overlap and an overrun to cut.
          sample.step.exchange_event_cycles = 150;
          sample.step.exchange_activities = {{ProfileExchangeActivityKind::Send, 0, 120},
                                             {ProfileExchangeActivityKind::Receive, 60, 400},
                                             {ProfileExchangeActivityKind::PartnerBusy, 90, 10}};
        }
      }
    }
    const Query query = random.query();
    CAPTURE(round);
    const std::string from_records = exported(report, query);
    const ColumnarProfile columns = to_columns(report);
    // Equality of the whole text, so parsing and checking the one made from records covers both.
    CHECK(exported(columns.view(), query) == from_records);
    const auto trace = nlohmann::json::parse(from_records);
    const auto [samples, activities] = check_nesting(trace);
    // Qualified because the local variable `query` hides the function.
    CHECK(samples == norv_profile::query(report, query).matched_sample_count);
    CHECK(trace.at("otherData").at("samples") == samples);
    CHECK(trace.at("otherData").at("exchange_activities") == activities);
    exchange_activities += activities;
  }
  // If no round had an exchange sample selected, the checks on activities would have passed
  // without testing anything.
  CHECK(exchange_activities > 0);
}

TEST_CASE("a profile of a 0 Hz clock is refused before anything is written") {
  // No tiles, so the refusal has to come from the clock rate itself and not from placing a sample.
  const ProfileReport report{.clock_hz = 0, .tiles = {}};
  CHECK_THROWS_AS(exported(report, Query{}), std::invalid_argument);
}

}  // namespace
}  // namespace norv_profile::cli
