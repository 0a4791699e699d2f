// Reading a profile tile by tile gives what reading it whole gives: the same records, the head
// first wherever it lies in the file, and the same message for every file at fault.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/io/read.hpp>
#include <norv_profile/io/write.hpp>
#include <norv_profile/workload.hpp>

#include "same_records.hpp"

namespace norv_profile::io {
namespace {

using norv_package::ProfileReport;

// What read_profile_tiles handed over, gathered into a report, and whether the head came first
// and once.
struct Gathered {
  ProfileReport report{.clock_hz = 0, .tiles = {}};
  int heads = 0;
  bool head_first = true;
  std::optional<ReadError> error;
};

Gathered read_by_tiles(const std::filesystem::path& file) {
  Gathered gathered;
  const TileSink sink{
      .on_head =
          [&](const ProfileHead& head) {
            ++gathered.heads;
            gathered.head_first = gathered.head_first && gathered.report.tiles.empty();
            gathered.report.clock_hz = head.clock_hz;
          },
      .on_tile =
          [&](norv_package::TileProfile&& tile) {
            gathered.head_first = gathered.head_first && gathered.heads == 1;
            gathered.report.tiles.push_back(std::move(tile));
          },
  };
  gathered.error = read_profile_tiles(file, sink);
  return gathered;
}

std::string message_of(const std::variant<ProfileReport, ReadError>& result) {
  const auto* error = std::get_if<ReadError>(&result);
  return error != nullptr ? error->message : "(read)";
}

// Test cases may run at once, each in a process of its own: each names its file after itself.
std::filesystem::path write_text(const std::string& name, const std::string& text) {
  const std::filesystem::path file = "tile-reading-" + name + ".json";
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

TEST_CASE("tiles read one by one are the records read_profile reads") {
  const auto [tiles, samples] = GENERATE(table<std::uint32_t, std::uint32_t>({
      {5, 300},
      {12, 2048},
  }));
  CAPTURE(tiles, samples);
  const std::filesystem::path file =
      "tile-reading-w" + std::to_string(tiles) + "x" + std::to_string(samples) + ".json";
  REQUIRE_FALSE(write_profile(file, workload::whole_run(tiles, samples)));
  const auto whole = read_profile(file);
  REQUIRE(std::holds_alternative<ProfileReport>(whole));

  const Gathered gathered = read_by_tiles(file);
  REQUIRE_FALSE(gathered.error);
  CHECK(gathered.heads == 1);
  CHECK(gathered.head_first);
  CHECK(tests::same_records(gathered.report, std::get<ProfileReport>(whole)));
}

TEST_CASE("the head comes first wherever it lies in the file") {
  const std::string tile = R"({"physical_tile": 3, "samples": [{"step": {"kind": "idle"}}]})";
  const auto [name, text, tiles] = GENERATE_COPY(table<std::string, std::string, std::size_t>({
      {"head-before",
       R"({"format": "norv-profile", "version": 1, "clock_hz": 9, "tiles": [)" + tile + ", " +
           tile + "]}",
       2},
      {"head-after",
       R"({"tiles": [)" + tile + R"(], "clock_hz": 9, "version": 1, "format": "norv-profile"})", 1},
      {"no-tiles", R"({"format": "norv-profile", "version": 1, "clock_hz": 9, "tiles": []})", 0},
      // Without a tiles array the file does not come apart into tiles; it is read all the same.
      {"no-tiles-array", R"({"format": "norv-profile", "version": 1, "clock_hz": 9})", 0},
  }));
  CAPTURE(name);
  const auto file = write_text(name, text);
  const Gathered gathered = read_by_tiles(file);
  REQUIRE_FALSE(gathered.error);
  CHECK(gathered.heads == 1);
  CHECK(gathered.head_first);
  CHECK(gathered.report.clock_hz == 9);
  CHECK(gathered.report.tiles.size() == tiles);
  const auto whole = read_profile(file);
  REQUIRE(std::holds_alternative<ProfileReport>(whole));
  CHECK(tests::same_records(gathered.report, std::get<ProfileReport>(whole)));
}

// bad-inputs also holds files that only the tool refuses: those read the same records both ways.
TEST_CASE("every file in bad-inputs gives the same message or records tile by tile") {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(NORV_PROFILE_IO_BAD_INPUTS)) {
    files.push_back(entry.path());
  }
  REQUIRE_FALSE(files.empty());
  for (const auto& file : files) {
    CAPTURE(file);
    const auto whole = read_profile(file);
    const Gathered gathered = read_by_tiles(file);
    if (const auto* report = std::get_if<ProfileReport>(&whole)) {
      CHECK_FALSE(gathered.error);
      CHECK(tests::same_records(gathered.report, *report));
    } else {
      REQUIRE(gathered.error);
      CHECK(gathered.error->message == std::get<ReadError>(whole).message);
    }
  }
}

// Faults found once earlier tiles were handed over: the message still comes back.
TEST_CASE("a fault after some tiles gives read_profile's message") {
  const std::string good = R"({"samples": [{"step": {"kind": "idle"}}]})";
  const auto profile = [&](const std::string& third_tile, const std::string& after) {
    return R"({"format": "norv-profile", "version": 1, "tiles": [)" + good + ", " + good + ", " +
           third_tile + ", " + good + "]" + after + "}";
  };
  // Over 2 MiB, read by helper threads where the machine has several cores.
  std::string samples = R"({"step": {"kind": "idle"}})";
  for (int sample = 0; sample < 16; ++sample) {
    samples += ", " + samples;
  }
  const std::string large = R"({"samples": [)" + samples + "]}";
  const std::string large_profile = R"({"format": "norv-profile", "version": 1, "tiles": [)" +
                                    large + ", " + large + ", " + large + ", " + large + ", " +
                                    R"({"physical_tile": -1})" + ", " + large + "]}";
  const auto [name, text, message] = GENERATE_COPY(table<std::string, std::string, std::string>({
      {"late-tile", profile(R"({"physical_tile": -1})", ""),
       "tiles[2].physical_tile: expected an integer from 0 to 4294967295, found -1"},
      {"late-array", profile(R"({"samples": [{"step": {"kind": "idle"}} {}]})", ""),
       "tiles[2].samples: invalid JSON: a comma, colon, brace or bracket is missing or out of "
       "place"},
      {"after-tiles", profile(good, R"(, "version": 2)"), "version: duplicate field"},
      {"large-late-tile", large_profile,
       "tiles[4].physical_tile: expected an integer from 0 to 4294967295, found -1"},
      {"no-such-file", "", "No such file or directory"},
  }));
  CAPTURE(name);
  const std::filesystem::path file =
      name == "no-such-file" ? "tile-reading-absent.json" : write_text(name, text);
  const std::string expected = file.string() + ": " + message;
  CHECK(message_of(read_profile(file)) == expected);
  const Gathered gathered = read_by_tiles(file);
  REQUIRE(gathered.error);
  CHECK(gathered.error->message == expected);
}

}  // namespace
}  // namespace norv_profile::io
