// synth -> query through the built tool equals the library's query on the same workload.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include <catch2/catch.hpp>

#include <norv_profile/query.hpp>
#include <norv_profile/workload.hpp>

#include "query_output.hpp"

namespace norv_profile::cli {
namespace {

// The cases below filter on tiles up to 3, phases up to 9 and offsets up to 100000, and each must
// find at least one group, so a smaller workload may leave some of them empty.
constexpr std::uint32_t kTiles = 5;
constexpr std::uint32_t kSamples = 300;

// Runs the tool with `arguments`, standard output to `output`; the exit status.
int run_tool(const std::string& arguments, const std::string& output) {
  // The tool's path is quoted because it may hold spaces. `output` and `arguments` go to the shell
  // as they are, so names in them must be free of spaces and shell characters.
  const std::string command =
      std::string("\"") + NORV_PROFILE_TOOL + "\" " + arguments + " > " + output;
  // Callers compare this with 0 only, since the form of other results of std::system depends on
  // the platform.
  return std::system(command.c_str());
}

std::string read_file(const std::string& file) {
  // A file that cannot be opened yields an empty string, which the JSON parser then rejects, so
  // the test still fails.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tool's synth file of W(tiles, samples). Test cases may run at once, each in a process of its
// own: each names its files after itself.
std::string write_synth_file(const std::string& test_case, std::uint32_t tiles,
                             std::uint32_t samples) {
  // For the query cases this is "query-w5x300.json", in the working directory.
  const std::string name =
      test_case + "-w" + std::to_string(tiles) + "x" + std::to_string(samples) + ".json";
  // The tool writes the profile to `name`; its standard output goes to a separate file. REQUIRE
  // stops the test case here, before a query runs on a file that was not made.
  REQUIRE(run_tool("synth --tiles " + std::to_string(tiles) + " --samples " +
                       std::to_string(samples) + " -o " + name,
                   test_case + "-synth-stdout.txt") == 0);
  return name;
}

// Written once per process; every query case reads it.
const std::string& synth_file() {
  // Catch2 runs the test case again for each generated row, and the static keeps the tool from
  // making the file each time. If the REQUIRE inside throws, the static stays uninitialised and
  // the next call tries again.
  static const std::string file = write_synth_file("query", kTiles, kSamples);
  return file;
}

// Lets a table row build its query in one expression, naming only the fields that differ from the
// defaults. A lambda without captures converts to the function pointer.
Query make_query(void (*adjust)(Query&)) {
  Query query;
  adjust(query);
  return query;
}

TEST_CASE("query on the synth file equals the library's query on the workload") {
  // Each row pairs command-line options with the query they must amount to; a field not set stands
  // for the default the tool must use when the option is absent.
  const auto [arguments, query] = GENERATE(table<std::string, Query>({
      {"", make_query([](Query&) {})},
      {"--group-by tile --samples 5", make_query([](Query& q) {
         q.group_by = GroupBy::Tile;
         q.sample_limit = 5;
       })},
      {"--group-by phase --sort-by name --limit 7 --shared-clock", make_query([](Query& q) {
         q.group_by = GroupBy::Phase;
         q.sort_by = SortBy::Name;
         q.limit = 7;
         q.shared_clock = true;
       })},
      {"--kind compute --tiles 0,2-3 --phases 1-9 --sort-by maximum-cycles --samples 3",
       make_query([](Query& q) {
         q.kind = ProfileStepKind::Compute;
         // Ranges on the command line include both ends, so "0,2-3" is three tiles.
         q.tiles = {0, 2, 3};
         q.phases = {1, 2, 3, 4, 5, 6, 7, 8, 9};
         q.sort_by = SortBy::MaximumCycles;
         q.sample_limit = 3;
       })},
      {"--group-by metadata --metadata-key block --metadata invocations=2 --sort-by samples",
       make_query([](Query& q) {
         q.group_by = GroupBy::Metadata;
         q.metadata_key = "block";
         q.metadata = {{"invocations", "2"}};
         q.sort_by = SortBy::Samples;
       })},
      {"--group-by operation --operation-contains op/1 --kernel k9 --sort-by work-cycles",
       make_query([](Query& q) {
         q.group_by = GroupBy::Operation;
         q.operation_contains = "op/1";
         q.kernel = "k9";
         q.sort_by = SortBy::WorkCycles;
       })},
      {"--at 20000 --group-by tile --shared-clock --samples 4", make_query([](Query& q) {
         q.at_offset = 20000;
         q.group_by = GroupBy::Tile;
         q.shared_clock = true;
         q.sample_limit = 4;
       })},
      {"--group-by kind --kind exchange --metadata block --samples 2", make_query([](Query& q) {
         q.group_by = GroupBy::Kind;
         q.kind = ProfileStepKind::Exchange;
         q.metadata = {{"block", std::nullopt}};
         q.sample_limit = 2;
       })},
      {"--from 20000 --to 90000 --group-by phase --histogram", make_query([](Query& q) {
         q.window = TimeWindow{.from = 20000, .to = 90000};
         q.group_by = GroupBy::Phase;
         q.histogram = true;
       })},
      {"--to 50000 --at 30000 --samples 3", make_query([](Query& q) {
         // `--to` alone starts the window at 0.
         q.window = TimeWindow{.from = 0, .to = 50000};
         q.at_offset = 30000;
         q.sample_limit = 3;
       })},
      {"--from 100000 --histogram --group-by kind", make_query([](Query& q) {
         // `--from` alone leaves the window open, written as the largest end.
         q.window = TimeWindow{.from = 100000, .to = UINT64_MAX};
         q.histogram = true;
         q.group_by = GroupBy::Kind;
       })},
  }));
  CAPTURE(arguments);
  // Each row overwrites the same output file, which works because the rows run one after another
  // in one process.
  REQUIRE(run_tool("query " + synth_file() + " --format json " + arguments, "query-out.json") == 0);
  const auto tool_answer = nlohmann::ordered_json::parse(read_file("query-out.json"));
  // Both answers have the form `query_json` gives, so a difference points to the options, the
  // synth file or the tool's own path. Ordered JSON makes the order of keys count too.
  const auto library_answer =
      query_json(query, norv_profile::query(workload::whole_run(kTiles, kSamples), query));
  // Two empty answers would be equal and prove nothing.
  CHECK(!library_answer["groups"].empty());
  CHECK(tool_answer == library_answer);
}

}  // namespace
}  // namespace norv_profile::cli
