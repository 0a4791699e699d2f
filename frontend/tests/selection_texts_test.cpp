/*
 * Checks how the texts that select samples are parsed: number lists and metadata filters. Number
 * lists take two routes: parse_number_list expands a list and refuses one past 65536 numbers,
 * while parse_number_ranges with numbers_within accepts longer lists and narrows them by what a
 * profile holds. Malformed texts must raise InputError with the caller's argument name.
 */
#include <norv_profile/frontend/selection_texts.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/frontend/input_error.hpp>

namespace norv_profile::frontend {
namespace {

using Numbers = std::set<std::uint32_t>;

TEST_CASE("number lists take numbers and closed ranges") {
  // The result is a set, so order and repeats vanish: "5,1-2,5" gives 1, 2, 5. The last row ends
  // at the largest 32-bit value, where a 32-bit counter stepped past the end would wrap to 0.
  const auto [text, expected] = GENERATE(table<std::string, Numbers>({
      {"7", {7}},
      {"1,4,8-11", {1, 4, 8, 9, 10, 11}},
      {"3-3", {3}},
      {"5,1-2,5", {1, 2, 5}},
      {"4294967294-4294967295", {4294967294U, 4294967295U}},
  }));
  CAPTURE(text);
  CHECK(parse_number_list(text, "tiles") == expected);
}

TEST_CASE("malformed number lists are input errors naming the argument") {
  // Messages for malformed pieces quote the piece first, then the whole text. The limit counts
  // each range before duplicates merge: "0-65535,7" is 65536 + 1 = 65537, though 7 already lies in
  // the range.
  const auto [text, message] = GENERATE(table<std::string, std::string>({
      {"", "\"\" in \"\" is not a number or a range like 8-15"},
      {"1,", "\"\" in \"1,\" is not a number or a range like 8-15"},
      {",1", "\"\" in \",1\" is not a number or a range like 8-15"},
      {"1-", "\"1-\" in \"1-\" is not a number or a range like 8-15"},
      {"-1", "\"-1\" in \"-1\" is not a number or a range like 8-15"},
      {"a", "\"a\" in \"a\" is not a number or a range like 8-15"},
      {"1-b", "\"1-b\" in \"1-b\" is not a number or a range like 8-15"},
      {"1,,2", "\"\" in \"1,,2\" is not a number or a range like 8-15"},
      {"4294967296", "\"4294967296\" in \"4294967296\" is not a number or a range like 8-15"},
      {"1 ,2", "\"1 \" in \"1 ,2\" is not a number or a range like 8-15"},
      {"+1", "\"+1\" in \"+1\" is not a number or a range like 8-15"},
      {"2-1", "the range \"2-1\" runs backwards"},
      {"0-4294967295", "\"0-4294967295\" names 4294967296 numbers; give at most 65536"},
      {"0-65535,7", "\"0-65535,7\" names 65537 numbers; give at most 65536"},
  }));
  CAPTURE(text);
  try {
    (void)parse_number_list(text, "phases");
    FAIL("accepted");
  } catch (const InputError& error) {
    CHECK(error.argument() == "phases");
    CHECK(error.message() == message);
  }
}

// A list too long to expand costs what the profile holds: "0-4294967295" once built four billion
// numbers, and a list that holds none of the profile's numbers must still select nothing.
TEST_CASE("long number lists keep only the numbers a profile holds") {
  // Unsorted and with 3 twice, so numbers_within may rely on neither order nor uniqueness.
  const std::vector<std::uint32_t> present = {9, 3, 70000, 4294967295U, 3};
  // The last row asks for 11 + 3995001 = 3995012 numbers, past 65536, so it is narrowed: of the
  // held numbers only 70000 lies in a range.
  const auto [text, expected] = GENERATE(table<std::string, Numbers>({
      {"1,4-5", {1, 4, 5}},  // short: expanded whatever the profile holds
      {"0-4294967295", {3, 9, 70000, 4294967295U}},
      {"4-4294967294", {9, 70000}},
      {"100000-4294967294", {100000}},  // none held: the first number, which no sample has
      {"10-20,5000-4000000", {70000}},
  }));
  CAPTURE(text);
  CHECK(numbers_within(parse_number_ranges(text, "tiles"), present) == expected);
}

TEST_CASE("a list is expanded whole up to the limit, and narrowed past it") {
  const std::vector<std::uint32_t> present = {2};
  // 0 to 65535 is exactly 65536 numbers and stays whole although only 2 is held; one number more
  // switches to narrowing.
  CHECK(numbers_within({{0, 65535}}, present).size() == 65536);
  CHECK(numbers_within({{0, 65536}}, present) == Numbers{2});
}

TEST_CASE("metadata filters split at the first equals sign") {
  // "rows=" yields a present but empty value, "invocations" none at all; comparing optionals keeps
  // the two apart.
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

TEST_CASE("a metadata filter without a name is an input error naming the argument") {
  // as<std::string> makes text a std::string, which the concatenation in the expected message
  // needs.
  const auto text = GENERATE(as<std::string>{}, "", "=64");
  try {
    (void)parse_metadata_filter(text, "where");
    FAIL("accepted");
  } catch (const InputError& error) {
    CHECK(error.argument() == "where");
    CHECK(error.message() == "\"" + text + "\" has no name (expected NAME or NAME=VALUE)");
  }
}

}  // namespace
}  // namespace norv_profile::frontend
