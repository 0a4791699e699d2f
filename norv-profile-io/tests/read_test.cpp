// The reader's field matching and messages on small documents: keys that share a first letter, a
// prefix or a length with a known field, escaped keys and values, and where a message points.
#include <string>
#include <variant>

#include <catch2/catch.hpp>

#include <norv_profile/io/read.hpp>

namespace norv_profile::io {
namespace {

// A whole profile around one tile's samples array.
std::string with_samples(const std::string& samples) {
  // The text is spliced in as it stands, so a caller can pass several samples with their own
  // commas, or deliberately broken text. The one tile has no physical_tile and the head no
  // clock_hz, and every message about a sample therefore starts at tiles[0].samples.
  return R"({"format": "norv-profile", "version": 1, "tiles": [{"samples": [)" + samples + "]}]}";
}

// A whole profile around one sample's step object.
std::string with_step(const std::string& step) {
  // The step is the sample's only field, which puts faults in it at tiles[0].samples[0].step.
  return with_samples(R"({"step": )" + step + "}");
}

// Gives "(read)" where parsing succeeds, so that a row expecting a fault fails on a readable
// comparison. The name "t.json" only labels the messages; the text parsed is `json`.
std::string message_of(const std::string& json) {
  auto result = parse_profile(json, "t.json");
  const auto* error = std::get_if<ReadError>(&result);
  return error != nullptr ? error->message : "(read)";
}

norv_package::ProfileReport read_ok(const std::string& json) {
  auto result = parse_profile(json, "t.json");
  if (const auto* error = std::get_if<ReadError>(&result)) {
    // FAIL ends the test case here. Going on would make std::get throw std::bad_variant_access,
    // and the reader's message would be lost.
    FAIL(error->message);
  }
  // Moved rather than copied: a moved vector keeps its capacity, while a copy usually gets one
  // that just fits its size. The test of sample capacities below depends on seeing the reader's
  // own.
  return std::get<norv_package::ProfileReport>(std::move(result));
}

TEST_CASE("reader refuses keys that only resemble a field, naming the object") {
  const auto [json, message] = GENERATE(table<std::string, std::string>({
      // Prefixes and extensions of known names, and names of a sibling object.
      {with_step(R"({"kin": "idle"})"), R"(t.json: tiles[0].samples[0].step: unknown field "kin")"},
      {with_step(R"({"kind": "idle", "kinds": 1})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "kinds")"},
      {with_step(R"({"kind": "idle", "kernels": "k"})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "kernels")"},
      {with_step(R"({"kind": "idle", "exchange": 1})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "exchange")"},
      {with_step(R"({"kind": "idle", "exchange_activities_": []})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "exchange_activities_")"},
      {with_step(R"({"kind": "idle", "exchange_event_cycle": 1})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "exchange_event_cycle")"},
      {with_step(R"({"kind": "idle", "start_cycle": 1})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "start_cycle")"},
      {with_step(R"({"kind": "idle", "": 1})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "")"},
      {with_samples(R"({"step": {"kind": "idle"}, "ste": 1})"),
       R"(t.json: tiles[0].samples[0]: unknown field "ste")"},
      {with_samples(R"({"step": {"kind": "idle"}, "start_cycles": 1})"),
       R"(t.json: tiles[0].samples[0]: unknown field "start_cycles")"},
      {with_samples(R"({"step": {"kind": "idle"}, "kind": "idle"})"),
       R"(t.json: tiles[0].samples[0]: unknown field "kind")"},
      {R"({"format": "norv-profile", "version": 1, "tiles": [{"physical": 1}]})",
       R"(t.json: tiles[0]: unknown field "physical")"},
      {R"({"format": "norv-profile", "version": 1, "tile": []})",
       R"(t.json: unknown field "tile")"},
      {R"({"format": "norv-profile", "version": 1, "clock_hz_": 1})",
       R"(t.json: unknown field "clock_hz_")"},
      // Case matters, and escapes in a key are not decoded.
      {with_step(R"({"Kind": "idle"})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "Kind")"},
      {with_step(R"({"k\u0069nd": "idle"})"),
       R"(t.json: tiles[0].samples[0].step: unknown field "k\u0069nd")"},
      {with_step(R"({"kind": "idle", "metadata": [{"name": "a", "values": "b"}]})"),
       R"(t.json: tiles[0].samples[0].step.metadata[0]: unknown field "values")"},
      {with_step(R"({"kind": "exchange", "exchange_activities": [{"kind": "send", "end": 1}]})"),
       R"(t.json: tiles[0].samples[0].step.exchange_activities[0]: unknown field "end")"},
  }));
  // All rows share the one check, so a failure needs the document printed to tell which row it
  // was.
  CAPTURE(json);
  CHECK(message_of(json) == message);
}

TEST_CASE("reader points at the field and element at fault") {
  const auto [json, message] = GENERATE(table<std::string, std::string>({
      {with_step(R"({"kind": "idle", "kind": "idle"})"),
       "t.json: tiles[0].samples[0].step.kind: duplicate field"},
      {with_samples(R"({"step": {"kind": "idle"}, "end_cycle": 1, "end_cycle": 1})"),
       "t.json: tiles[0].samples[0].end_cycle: duplicate field"},
      {R"({"format": "norv-profile", "format": "norv-profile", "version": 1})",
       "t.json: format: duplicate field"},
      {with_samples(R"({"step": {"kind": "idle"}}, {"step": {"kind": "idle", "epoch": -2}})"),
       "t.json: tiles[0].samples[1].step.epoch: expected an integer from 0 to 4294967295, "
       "found -2"},
      {with_step(R"({"kind": "idle", "metadata": [{"name": "a"}, {"name": 5}]})"),
       "t.json: tiles[0].samples[0].step.metadata[1].name: expected a string, found a number"},
      {with_step(R"({"kind": "idle", "metadata": {}})"),
       "t.json: tiles[0].samples[0].step.metadata: expected an array, found an object"},
      {with_step(R"({"kind": "idle", "metadata": [[]]})"),
       "t.json: tiles[0].samples[0].step.metadata[0]: expected an object, found an array"},
      {with_step(R"({"kind": "exchange", "exchange_activities": [{"start_cycle": 1}]})"),
       R"(t.json: tiles[0].samples[0].step.exchange_activities[0]: missing field "kind")"},
      {with_step(R"({"kind": "idle", "operation": ["x"]})"),
       "t.json: tiles[0].samples[0].step.operation: expected a string, found an array"},
      {with_step(R"({"kind": 3})"),
       "t.json: tiles[0].samples[0].step.kind: expected a string, found a number"},
      {with_step(R"({"kind": "idl\u0065x"})"),
       R"(t.json: tiles[0].samples[0].step.kind: unknown step kind "idlex" (expected exchange, )"
       "compute, synchronization or idle)"},
      {with_step(R"({"kind": "idle", "kernel": "a\qb"})"),
       "t.json: tiles[0].samples[0].step.kernel: invalid JSON (Problem while parsing a string)"},
      {with_samples(R"({"step": {"kind": "idle"}}, {"start_cycle": 1})"),
       R"(t.json: tiles[0].samples[1]: missing field "step")"},
      {R"({"format": "norv-profile", "version": 1, "tiles": [{}, {"samples": 7}]})",
       "t.json: tiles[1].samples: expected an array, found a number"},
      {R"({"format": "norv-profile", "version": 1, "tiles": [{}, {"physical_tile": 1.5}]})",
       "t.json: tiles[1].physical_tile: expected an integer from 0 to 4294967295, found 1.5"},
      {R"({"format": "norv-profile", "version": 1, "clock_hz": 18446744073709551616})",
       "t.json: clock_hz: expected an integer from 0 to 18446744073709551615, found "
       "18446744073709551616"},
  }));
  CAPTURE(json);
  CHECK(message_of(json) == message);
}

TEST_CASE("reader reports a broken array at the array, before faults in its earlier elements") {
  const std::string comma_fault =
      "invalid JSON: a comma, colon, brace or bracket is missing or out of place";
  // GENERATE_COPY because the rows use the local `comma_fault`, which plain GENERATE does not
  // capture. In the first three rows an earlier element is at fault too (epoch -1, name 5, kind
  // "fly"), and the message must still name the array with the missing comma. In the last row all
  // arrays are well formed, so the place goes down to the element.
  const auto [json, message] = GENERATE_COPY(table<std::string, std::string>({
      {with_samples(R"({"step": {"kind": "idle", "epoch": -1}} {"step": {"kind": "idle"}})"),
       "t.json: tiles[0].samples: " + comma_fault},
      {with_step(R"({"kind": "idle", "metadata": [{"name": 5} {"name": "a"}]})"),
       "t.json: tiles[0].samples[0].step.metadata: " + comma_fault},
      {with_step(R"({"kind": "exchange", "exchange_activities": [{"kind": "fly"}, 3 4]})"),
       "t.json: tiles[0].samples[0].step.exchange_activities: " + comma_fault},
      // Whole arrays before them read fine, so a fault in a later element is reported there.
      {with_samples(R"({"step": {"kind": "idle", "metadata": [{"name": "a"}]}},
                       {"step": {"kind": "idle", "metadata": [{"name": "a"}, {"value": 1}]}})"),
       "t.json: tiles[0].samples[1].step.metadata[1].value: expected a string, found a number"},
  }));
  CAPTURE(json);
  CHECK(message_of(json) == message);
}

TEST_CASE("reader takes fields in any order and strings with escapes or spacing") {
  // The raw string leaves every backslash for the reader to decode. Both cycles come before the
  // step and "kind" stands in the middle of it, so a reader relying on the order of the records
  // would fail here.
  const auto report = read_ok(with_samples(
      R"({"end_cycle": 9, "start_cycle": 4,
          "step": {"metadata": [{"value": "v\"1\"", "name": "n\\a\u00e9"}, {"name": "", "value": "x"}],
                   "kernel" : "k\n" , "kind":"exchange","epoch":3,"phase":2,"local_index":1,
                   "exchange_event_cycles":70,"operation":"  op  ",
                   "exchange_activities":[{"end_cycle":5,"kind":"partner_busy","start_cycle":2},
                                          {"kind":"s\u0065nd"}]}},
         {"step": {"kind": "idle"}})"));
  // REQUIRE, not CHECK, wherever a size guards the indexing after it: CHECK would carry on and
  // read past the end of a short vector.
  REQUIRE(report.tiles.size() == 1);
  const auto& samples = report.tiles[0].samples;
  REQUIRE(samples.size() == 2);
  const auto& step = samples[0].step;
  CHECK(samples[0].start_cycle == 4);
  CHECK(samples[0].end_cycle == 9);
  CHECK(step.local_index == 1);
  CHECK(step.phase == 2);
  CHECK(step.epoch == 3);
  CHECK(step.exchange_event_cycles == 70);
  CHECK(step.kind == norv_package::ProfileStepKind::Exchange);
  CHECK(step.operation == "  op  ");
  CHECK(step.kernel == "k\n");
  REQUIRE(step.metadata.size() == 2);
  CHECK(step.metadata[0].name == "n\\a\xc3\xa9");
  CHECK(step.metadata[0].value == "v\"1\"");
  // An entry whose name is empty is kept, not dropped.
  CHECK(step.metadata[1].name.empty());
  CHECK(step.metadata[1].value == "x");
  REQUIRE(step.exchange_activities.size() == 2);
  CHECK(step.exchange_activities[0].kind == norv_package::ProfileExchangeActivityKind::PartnerBusy);
  CHECK(step.exchange_activities[0].start_cycle == 2);
  CHECK(step.exchange_activities[0].end_cycle == 5);
  CHECK(step.exchange_activities[1].kind == norv_package::ProfileExchangeActivityKind::Send);
  CHECK(samples[1].step.kind == norv_package::ProfileStepKind::Idle);
  // Nothing of the first sample's metadata may carry over into the second.
  CHECK(samples[1].step.metadata.empty());
}

TEST_CASE("reader sizes each tile's samples to fit whatever the previous tile held") {
  const auto sample = std::string(R"({"step": {"kind": "idle"}})");
  // One tile of `count` equal samples; for 0 the array is there but empty.
  const auto samples = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += (i == 0 ? "" : ",") + sample;
    }
    return R"({"samples": [)" + text + "]}";
  };
  // The counts 5, 3, 0, 7 cover a tile smaller than the one before, an empty one, and one that
  // grows again after it.
  const auto report =
      read_ok(R"({"format": "norv-profile", "version": 1, "tiles": [)" + samples(5) + "," +
              samples(3) + "," + samples(0) + "," + samples(7) + "]}");
  REQUIRE(report.tiles.size() == 4);
  // The first pair sets the list's element type; the bare braces after it convert to that.
  for (const auto& [tile, count] : {std::pair{0, 5}, {1, 3}, {2, 0}, {3, 7}}) {
    CAPTURE(tile);
    CHECK(report.tiles[tile].samples.size() == std::size_t(count));
    // Room kept from the previous tile would show as 5 in the tile of 3, and a vector doubled from
    // one element on would end at 8 in the tile of 7.
    CHECK(report.tiles[tile].samples.capacity() == std::size_t(count));
  }
}

// Large enough that the tiles are read by several threads on a machine with several cores, which
// have read tiles by the time the fault is found.
std::string large_profile(const std::string& tile_11, const std::string& after_tiles) {
  std::string samples;
  // A sample is 26 bytes and a comma, so 6000 of them take 161,999 bytes and 16 tiles about 2.59
  // million.
  for (int i = 0; i < 6000; ++i) {
    samples += (i == 0 ? "" : ",") + std::string(R"({"step": {"kind": "idle"}})");
  }
  std::string json = R"({"format": "norv-profile", "version": 1, "tiles": [)";
  for (int tile = 0; tile < 16; ++tile) {
    // `tile_11` goes directly after the opening brace, so unless empty it must end in a comma.
    json += (tile == 0 ? "{" : ", {") + (tile == 11 ? tile_11 : "") + R"("samples": [)" + samples +
            "]}";
  }
  // `after_tiles` lands between the array's end and the closing brace, so a further field must
  // bring its leading comma.
  return json + "]" + after_tiles + "}";
}

TEST_CASE("reader gives the message of a whole reading when a large file fails late") {
  // The faults come up at different stages of reading in pieces. The first lies inside a tile. The
  // "extra" array is a second container at the top level, which find_tile_spans refuses only after
  // handing over all 16 tiles. The repeated "format" leaves the spans intact and is a fault of the
  // head. The stray bracket brings the depth to 0 early, so the final brace has nothing to close.
  const auto [json, message] = GENERATE(table<std::string, std::string>({
      {large_profile(R"("physical_tile": -1, )", ""),
       "t.json: tiles[11].physical_tile: expected an integer from 0 to 4294967295, found -1"},
      {large_profile("", R"(, "extra": [])"), R"(t.json: unknown field "extra")"},
      {large_profile("", R"(, "format": "norv-profile")"), "t.json: format: duplicate field"},
      {large_profile("", "]"),
       "t.json: invalid JSON: a comma, colon, brace or bracket is missing or out of place"},
  }));
  // Keeps the rows large: were the samples shortened, the test would stop here instead of passing
  // on a small document.
  REQUIRE(json.size() > 2'000'000);
  CHECK(message_of(json) == message);
}

}  // namespace
}  // namespace norv_profile::io
