#include "option_values.hpp"

#include <catch2/catch.hpp>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

using Numbers = std::set<std::uint32_t>;

TEST_CASE("number lists take numbers and closed ranges") {
  const auto [text, expected] = GENERATE(table<std::string, Numbers>({
      {"7", {7}},
      {"1,4,8-11", {1, 4, 8, 9, 10, 11}},
      {"3-3", {3}},
      {"5,1-2,5", {1, 2, 5}},
      {"4294967294-4294967295", {4294967294U, 4294967295U}},
  }));
  CAPTURE(text);
  CHECK(parse_number_list("--tiles", text) == expected);
}

TEST_CASE("malformed number lists are usage errors naming the option") {
  const auto text = GENERATE(as<std::string>{}, "", "1,", ",1", "1-", "-1", "a", "1-b", "2-1",
                             "1,,2", "4294967296", "1 ,2", "+1");
  CAPTURE(text);
  try {
    (void)parse_number_list("--phases", text);
    FAIL("accepted");
  } catch (const ExitError& error) {
    CHECK(error.status == 2);
    CHECK(error.message.starts_with("--phases: "));
  }
}

TEST_CASE("metadata filters split at the first equals sign") {
  const auto [text, name, value] =
      GENERATE(table<std::string, std::string, std::optional<std::string>>({
          {"invocations", "invocations", std::nullopt},
          {"rows=64", "rows", "64"},
          {"rows=", "rows", ""},
          {"expr=a=b", "expr", "a=b"},
      }));
  CAPTURE(text);
  const MetadataFilter filter = parse_metadata_filter(text);
  CHECK(filter.name == name);
  CHECK(filter.value == value);
}

TEST_CASE("grouping and order names read back as themselves") {
  for (const auto group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase,
                              GroupBy::Tile, GroupBy::Metadata}) {
    CHECK(group_by_from_name(group_by_name(group_by)) == group_by);
  }
  for (const auto sort_by : {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles,
                             SortBy::Samples, SortBy::Name}) {
    CHECK(sort_by_from_name(sort_by_name(sort_by)) == sort_by);
  }
}

}  // namespace
}  // namespace norv_profile::cli
