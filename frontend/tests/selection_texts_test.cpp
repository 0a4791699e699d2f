#include <norv_profile/frontend/selection_texts.hpp>

#include <optional>
#include <set>
#include <string>

#include <catch2/catch.hpp>

#include <norv_profile/frontend/input_error.hpp>

namespace norv_profile::frontend {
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
  CHECK(parse_number_list(text, "tiles") == expected);
}

TEST_CASE("malformed number lists are input errors naming the argument") {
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

TEST_CASE("a metadata filter without a name is an input error naming the argument") {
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
