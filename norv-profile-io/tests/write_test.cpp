// The writer's text, byte for byte: the documented layout with every field and with none, strings
// escaped as JSON requires (also across the writer's buffer), and each written text read back.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

#include <catch2/catch.hpp>

#include <norv_profile/io/read.hpp>
#include <norv_profile/io/write.hpp>
#include <norv_profile/workload.hpp>

namespace norv_profile::io {
namespace {

using norv_package::ProfileExchangeActivityKind;
using norv_package::ProfileReport;
using norv_package::ProfileStepKind;

// The stream overload of write_profile reports refused text by throwing std::invalid_argument, so
// a record with bad text ends the calling test case here instead of giving a partial string to
// compare.
std::string written(const ProfileReport& report) {
  std::ostringstream out;
  write_profile(out, report);
  return out.str();
}

// FAIL ends the test case with the reader's message, so std::get below is reached with a report in
// hand. Moving `result` there lets the report be moved out rather than copied, which counts for
// the texts of several megabytes.
ProfileReport read_ok(const std::string& json) {
  auto result = parse_profile(json, "written.json");
  if (const auto* error = std::get_if<ReadError>(&result)) {
    FAIL(error->message);
  }
  return std::get<ProfileReport>(std::move(result));
}

// One tile holding one compute sample whose every text is `text`.
ProfileReport with_text(const std::string& text) {
  // Fields not set here keep their defaults and are missing from the written text; the expected
  // string in the escaping test relies on that.
  ProfileReport report{.clock_hz = 1, .tiles = {}};
  report.tiles.push_back({.physical_tile = 0, .samples = {}});
  // This reference points into the vectors of `report`, so no tile or sample may be added while it
  // is in use.
  auto& step = report.tiles.back().samples.emplace_back().step;
  step.operation = text;
  step.kind = ProfileStepKind::Compute;
  step.kernel = text;
  step.metadata = {{text, text}};
  return report;
}

TEST_CASE("writer keeps the documented layout, leaving out what is zero or empty") {
  constexpr std::uint32_t kMax = 4294967295;
  // The clock is 2^64 - 1, which a double cannot hold: a writer or reader that went through
  // floating point would change its last digits.
  ProfileReport report{.clock_hz = 18446744073709551615ULL, .tiles = {}};
  report.tiles.push_back({.physical_tile = kMax, .samples = {}});
  // Valid until the next tile is pushed: that may move the tiles, so both samples are added first.
  auto& samples = report.tiles.back().samples;
  // The three activities cover a zero start, a zero end and both zero; each zero is left out, so
  // the last shrinks to its kind. The metadata entry with empty name and value is still written
  // with both keys. The sample starts at kMax and ends at 0, which the writer takes as it is: the
  // order of cycles is not checked.
  samples.push_back(
      {.step = {.local_index = 1,
                .phase = 2,
                .epoch = 3,
                .operation = "op",
                .kind = ProfileStepKind::Exchange,
                .kernel = "k",
                .metadata = {{"n", "v"}, {"", ""}},
                .exchange_activities = {{ProfileExchangeActivityKind::Send, 0, kMax},
                                        {ProfileExchangeActivityKind::PartnerBusy, 5, 0},
                                        {ProfileExchangeActivityKind::Receive, 0, 0}},
                .exchange_event_cycles = kMax},
       .start_cycle = kMax,
       .end_cycle = 0});
  samples.emplace_back().step.kind = ProfileStepKind::Idle;
  // A tile keeps its number even when that is 0, and its samples array even when that is empty.
  report.tiles.push_back({.physical_tile = 0, .samples = {}});

  const std::string text = written(report);
  CHECK(text ==
        "{\"format\":\"norv-profile\",\"version\":1,\"clock_hz\":18446744073709551615,\"tiles\":[\n"
        "{\"physical_tile\":4294967295,\"samples\":[\n"
        "{\"step\":{\"local_index\":1,\"phase\":2,\"epoch\":3,\"operation\":\"op\",\"kind\":"
        "\"exchange\",\"kernel\":\"k\",\"metadata\":[{\"name\":\"n\",\"value\":\"v\"},{\"name\":"
        "\"\",\"value\":\"\"}],\"exchange_activities\":[{\"kind\":\"send\",\"end_cycle\":"
        "4294967295},{\"kind\":\"partner_busy\",\"start_cycle\":5},{\"kind\":\"receive\"}],"
        "\"exchange_event_cycles\":4294967295},\"start_cycle\":4294967295},\n"
        "{\"step\":{\"kind\":\"idle\"}}\n"
        "]},\n"
        "{\"physical_tile\":0,\"samples\":[\n"
        "]}\n"
        "]}\n");
  // Different records would be written differently, so the text compares the records.
  CHECK(written(read_ok(text)) == text);

  // A report with nothing set still gives a full document: clock_hz is written as 0 and the empty
  // array keeps its line break.
  CHECK(written(ProfileReport{}) ==
        "{\"format\":\"norv-profile\",\"version\":1,\"clock_hz\":0,\"tiles\":[\n]}\n");
}

TEST_CASE("writer escapes strings as JSON requires and they read back as they were") {
  // Long texts cross the writer's buffer, some with an escape at every byte.
  const std::string long_plain(3'000'000, 'x');
  // Each quote takes two bytes once escaped, so 1,500,000 of them become 3,000,000 bytes, and
  // with_text puts the text in four places.
  const std::string many_quotes(1'500'000, '"');
  std::string many_quotes_escaped;
  for (std::size_t i = 0; i < many_quotes.size(); ++i) {
    many_quotes_escaped += "\\\"";
  }
  const auto [text, escaped] = GENERATE_COPY(table<std::string, std::string>({
      {"plain/text", "plain/text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\0\x01\x0b\x1b\x1f", 5), "\\u0000\\u0001\\u000b\\u001b\\u001f"},
      // DEL is no control character to JSON; other text outside ASCII stays as UTF-8.
      {"\x7f", "\x7f"},
      {"caf\u00e9 \u20ac \U0001d11e", "caf\u00e9 \u20ac \U0001d11e"},
      // The edges of well-formed UTF-8: U+0080, U+D7FF and U+E000 around the surrogates, U+10FFFF.
      {"\xc2\x80 \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf",
       "\xc2\x80 \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf"},
      {"\"\\\x1b[0m\u00e9\"", "\\\"\\\\\\u001b[0m\u00e9\\\""},
      {long_plain + "\n", long_plain + "\\n"},
      {many_quotes, many_quotes_escaped},
  }));
  // Cut to 40 bytes, since the long cases would flood the output of a failing test.
  CAPTURE(escaped.substr(0, 40));
  const std::string quoted = "\"" + escaped + "\"";
  const std::string expected =
      "{\"format\":\"norv-profile\",\"version\":1,\"clock_hz\":1,\"tiles\":[\n"
      "{\"physical_tile\":0,\"samples\":[\n"
      "{\"step\":{\"operation\":" +
      quoted + ",\"kind\":\"compute\",\"kernel\":" + quoted + ",\"metadata\":[{\"name\":" + quoted +
      ",\"value\":" + quoted + "}]}}\n]}\n]}\n";

  const std::string json = written(with_text(text));
  // The sizes are compared first because they print as two short numbers. The inner parentheses in
  // the next check hand Catch a plain bool, so a mismatch does not print megabytes of text.
  CHECK(json.size() == expected.size());
  CHECK((json == expected));
  const ProfileReport read_back = read_ok(json);
  const auto& step = read_back.tiles.at(0).samples.at(0).step;
  CHECK((step.operation == text && step.kernel == text));
  REQUIRE(step.metadata.size() == 1);
  CHECK((step.metadata[0].name == text && step.metadata[0].value == text));
}

TEST_CASE("writer refuses text that is not UTF-8, naming its field") {
  using SetText = void (*)(norv_package::ProfileStep&, const std::string&);
  // Lambdas without captures convert to the one function pointer type, which lets the table choose
  // the field at fault row by row.
  const SetText operation = [](auto& step, const auto& text) { step.operation = text; };
  const SetText kernel = [](auto& step, const auto& text) { step.kernel = text; };
  // The bad name goes into the second entry, so the message has to count to metadata[1].
  const SetText name = [](auto& step, const auto& text) {
    step.metadata = {{"a", "b"}, {text, "c"}};
  };
  const SetText value = [](auto& step, const auto& text) { step.metadata = {{"a", text}}; };
  // The byte named is where the malformed sequence starts, not where it is found out: "ok\xe2\x82"
  // lacks a byte at offset 4, yet the message says 2.
  const auto [text, set_text, place] = GENERATE_COPY(table<std::string, SetText, std::string>({
      {"\xff", operation, "step.operation: not UTF-8 from byte 0"},
      {"ab\x80", kernel, "step.kernel: not UTF-8 from byte 2"},
      // Overlong: '/' in two bytes.
      {"\xc0\xaf", name, "step.metadata[1].name: not UTF-8 from byte 0"},
      // A surrogate, U+D800.
      {"x\xed\xa0\x80", value, "step.metadata[0].value: not UTF-8 from byte 1"},
      // U+110000.
      {"\xf4\x90\x80\x80", operation, "step.operation: not UTF-8 from byte 0"},
      // Cut short at the end of the text.
      {"ok\xe2\x82", operation, "step.operation: not UTF-8 from byte 2"},
  }));
  CAPTURE(place);
  ProfileReport report = with_text("fine");
  // The samples are copied into the new tile before push_back can move the existing ones. Together
  // with the next line this puts good records before the bad one, so both indices in the message
  // must be 1.
  report.tiles.push_back({.physical_tile = 9, .samples = report.tiles[0].samples});
  report.tiles[1].samples.push_back(report.tiles[1].samples[0]);
  set_text(report.tiles[1].samples[1].step, text);
  const std::string message = "tiles[1].samples[1]." + place;

  std::ostringstream out;
  // The same fault is thrown by the stream overload and returned by the file overload, which also
  // puts the path before the message.
  CHECK_THROWS_MATCHES(write_profile(out, report), std::invalid_argument,
                       Catch::Matchers::Message(message));
  const auto file = std::filesystem::temp_directory_path() / "norv-profile-write-test.json";
  const auto error = write_profile(file, report);
  // A half-written file is not left behind to be taken for a profile.
  CHECK_FALSE(std::filesystem::exists(file));
  // Clears up if the check above failed, since CHECK carries on. It stands before REQUIRE, which
  // would leave the test case and skip it.
  std::filesystem::remove(file);
  REQUIRE(error.has_value());
  CHECK(error->message == file.string() + ": " + message);
}

// The bytes of `report` written tile by tile into a stream.
std::string written_by_tiles(const ProfileReport& report) {
  std::ostringstream out;
  ProfileWriter writer(out, report.clock_hz);
  for (const auto& tile : report.tiles) {
    REQUIRE_FALSE(writer.add(tile));
  }
  // The text is complete once finish has run: add cannot know which tile is the last, so the
  // closing brackets are left to finish.
  REQUIRE_FALSE(writer.finish());
  return out.str();
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_CASE("writer of tiles writes the bytes of write_profile") {
  ProfileReport escaped = with_text("a\"b\\c\n\u00e9");
  // Two tiles, so that the comma between them is compared as well.
  escaped.tiles.push_back(escaped.tiles[0]);
  // The larger workload fills the writer's block several times over.
  const auto [name, report] = GENERATE_COPY(table<std::string, ProfileReport>({
      {"no tiles", ProfileReport{.clock_hz = 7, .tiles = {}}},
      {"escaped texts", escaped},
      {"workload", workload::whole_run(5, 300)},
  }));
  CAPTURE(name);
  const std::string expected = written(report);
  CHECK(written_by_tiles(report) == expected);

  const auto file = std::filesystem::temp_directory_path() / "norv-profile-tile-writer-test.json";
  auto created = ProfileWriter::create(file, report.clock_hz);
  REQUIRE(std::holds_alternative<ProfileWriter>(created));
  auto& writer = std::get<ProfileWriter>(created);
  for (const auto& tile : report.tiles) {
    REQUIRE_FALSE(writer.add(tile));
  }
  // The file is read while the writer is still alive, so finish itself must have put every byte
  // there, without help from the destructor.
  REQUIRE_FALSE(writer.finish());
  CHECK(file_text(file) == expected);
  std::filesystem::remove(file);
}

TEST_CASE("writer of tiles leaves no file it did not finish") {
  const auto file = std::filesystem::temp_directory_path() / "norv-profile-tile-writer-drop.json";
  const ProfileReport report = with_text("fine");
  SECTION("dropped before finish") {
    {
      // The inner block ends the writer's life without finish, and its destructor has to remove
      // the file.
      auto created = ProfileWriter::create(file, 1);
      REQUIRE(std::holds_alternative<ProfileWriter>(created));
      REQUIRE_FALSE(std::get<ProfileWriter>(created).add(report.tiles[0]));
      // Without this, the check after the block would also pass if no file had ever been created.
      REQUIRE(std::filesystem::exists(file));
    }
    CHECK_FALSE(std::filesystem::exists(file));
  }
  SECTION("at fault, the fault kept for the tiles after it") {
    ProfileReport bad = with_text("\xff");
    auto created = ProfileWriter::create(file, 1);
    REQUIRE(std::holds_alternative<ProfileWriter>(created));
    auto& writer = std::get<ProfileWriter>(created);
    const std::string message =
        file.string() + ": tiles[0].samples[0].step.operation: not UTF-8 from byte 0";
    const auto first = writer.add(bad.tiles[0]);
    REQUIRE(first);
    CHECK(first->message == message);
    // This tile is good, yet add returns the first fault again, and so does finish. A caller may
    // therefore ignore the results of add and look at finish alone.
    const auto later = writer.add(report.tiles[0]);
    REQUIRE(later);
    CHECK(later->message == message);
    const auto finished = writer.finish();
    REQUIRE(finished);
    CHECK(finished->message == message);
    // The writer is still in scope, so the file was removed on the fault or in finish, not by the
    // destructor.
    CHECK_FALSE(std::filesystem::exists(file));
  }
  std::filesystem::remove(file);
}

TEST_CASE("writer names a file it cannot create") {
  const auto directory = std::filesystem::temp_directory_path();
  const auto [file, reason] = GENERATE_COPY(table<std::filesystem::path, std::string>({
      {directory / "norv-profile-no-such-directory" / "out.json",
       "cannot open for writing: No such file or directory"},
      {directory, "cannot open for writing: Is a directory"},
  }));
  // Opening happens in create, so a bad path is reported before any tile is added. write_profile
  // must give the same message for it.
  const auto created = ProfileWriter::create(file, 1);
  REQUIRE(std::holds_alternative<WriteError>(created));
  CHECK(std::get<WriteError>(created).message == file.string() + ": " + reason);
  const auto whole = write_profile(file, with_text("fine"));
  REQUIRE(whole);
  CHECK(whole->message == file.string() + ": " + reason);
}

}  // namespace
}  // namespace norv_profile::io
