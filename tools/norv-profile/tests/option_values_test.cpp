/*
 * Tests how option text becomes values: number lists, metadata filters, and the names of
 * groupings, orders and step kinds. Parsers get tables of accepted text, and number lists also
 * text that must end in an ExitError. `check_choices` compares each list of names offered with the
 * full set of values.
 */
#include "option_values.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/io/kind_names.hpp>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

using Numbers = std::set<std::uint32_t>;

TEST_CASE("number lists take numbers and closed ranges") {
  // The result is a set, so "5,1-2,5" gives 1, 2 and 5 once each. The last range ends at the
  // largest 32-bit number, where a counter stepping past the end would wrap to 0.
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
  // `as` turns the literals into std::string. 4294967296 is one more than 32 bits hold.
  const auto text = GENERATE(as<std::string>{}, "", "1,", ",1", "1-", "-1", "a", "1-b", "2-1",
                             "1,,2", "4294967296", "1 ,2", "+1");
  CAPTURE(text);
  try {
    (void)parse_number_list("--phases", text);
    // FAIL throws an exception of Catch2's own, which the handler for ExitError does not catch.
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

// Each value once, and each choice named on the command line reads as the value it names.
template <typename Value, typename FromName>
void check_choices(const std::vector<std::string>& names, FromName from_name,
                   const std::set<Value>& values) {
  std::set<Value> named;
  for (const auto& name : names) {
    CAPTURE(name);
    // insert reports false for a value already there, so two names for one value fail here.
    CHECK(named.insert(from_name(name)).second);
  }
  CHECK(named == values);
}

TEST_CASE("grouping and order names read back as themselves") {
  // Written out by hand: a value added to the offered names fails the comparison in
  // `check_choices` until it is added here too.
  const std::set<GroupBy> groupings = {GroupBy::Kind,  GroupBy::Kernel, GroupBy::Operation,
                                       GroupBy::Phase, GroupBy::Tile,   GroupBy::Metadata};
  const std::set<SortBy> orders = {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles,
                                   SortBy::Samples, SortBy::Name};
  for (const auto group_by : groupings) {
    CHECK(group_by_from_name(group_by_name(group_by)) == group_by);
  }
  for (const auto sort_by : orders) {
    CHECK(sort_by_from_name(sort_by_name(sort_by)) == sort_by);
  }
  check_choices(group_by_names(), group_by_from_name, groupings);
  check_choices(sort_by_names(), sort_by_from_name, orders);
}

TEST_CASE("the kinds the command line offers are the kinds the reader names") {
  using Kind = ProfileStepKind;
  // The set holds optionals, so a name that reads as nullopt would be an extra member and fail the
  // comparison.
  check_choices(
      step_kind_names(), [](const std::string& name) { return io::step_kind_from_name(name); },
      std::set<std::optional<Kind>>{Kind::Exchange, Kind::Compute, Kind::Synchronization,
                                    Kind::Idle});
}

}  // namespace
}  // namespace norv_profile::cli
