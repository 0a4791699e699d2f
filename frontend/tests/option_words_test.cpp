/*
 * Checks the words that stand for groupings, orders and step kinds, and the errors raised for bad
 * ones. The word lists are parsed and compared with sets of enumerators written out by hand, so
 * words, parsers and enumerators have to agree. Refusals are caught as InputError and inspected
 * for the argument name the caller passed in.
 */
#include <norv_profile/frontend/option_words.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/frontend/input_error.hpp>

namespace norv_profile::frontend {
namespace {

// Each value once, and each word read as the value it names.
template <typename Value, typename FromName>
void check_choices(const std::vector<std::string>& names, FromName from_name,
                   const std::set<Value>& values) {
  std::set<Value> named;
  for (const auto& name : names) {
    CAPTURE(name);
    // insert gives false in second when the value is already there, so two words that parse to one
    // value fail at the second word.
    CHECK(named.insert(from_name(name)).second);
  }
  // Equality catches both a value that no word names and a word for a value outside the expected
  // set.
  CHECK(named == values);
}

TEST_CASE("grouping and order words read back as themselves") {
  const std::set<GroupBy> groupings = {GroupBy::Kind,  GroupBy::Kernel, GroupBy::Operation,
                                       GroupBy::Phase, GroupBy::Tile,   GroupBy::Metadata};
  const std::set<SortBy> orders = {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles,
                                   SortBy::Samples, SortBy::Name};
  for (const auto group_by : groupings) {
    CHECK(parse_group_by(group_by_name(group_by)) == group_by);
  }
  for (const auto sort_by : orders) {
    CHECK(parse_sort_by(sort_by_name(sort_by)) == sort_by);
  }
  check_choices(
      group_by_names(), [](const std::string& name) { return parse_group_by(name); }, groupings);
  check_choices(
      sort_by_names(), [](const std::string& name) { return parse_sort_by(name); }, orders);
}

TEST_CASE("every step kind has a word") {
  using Kind = norv_package::ProfileStepKind;
  check_choices(
      step_kind_names(), [](const std::string& name) { return parse_step_kind(name); },
      std::set<Kind>{Kind::Exchange, Kind::Compute, Kind::Synchronization, Kind::Idle});
}

TEST_CASE("unknown words are input errors naming the argument they were given as") {
  using Parse = void (*)(const std::string&);
  // Lambdas without captures convert to the plain function pointer Parse, so they fit in one
  // table. Each row passes its own argument name, to show that the error carries the caller's.
  // "Kernel" matches the enumerator GroupBy::Kernel and is still refused as a word.
  const auto [parse, argument, message] = GENERATE(table<Parse, std::string, std::string>({
      {[](const std::string& word) { (void)parse_group_by(word, "by"); }, "by",
       "unknown grouping \"Kernel\""},
      {[](const std::string& word) { (void)parse_sort_by(word, "order"); }, "order",
       "unknown order \"Kernel\""},
      {[](const std::string& word) { (void)parse_step_kind(word, "step"); }, "step",
       "unknown step kind \"Kernel\" (one of " + quoted_names(step_kind_names()) + ")"},
  }));
  try {
    parse("Kernel");
    // FAIL throws an exception of Catch's own, which the InputError handler below lets through.
    FAIL("accepted");
  } catch (const InputError& error) {
    CHECK(error.argument() == argument);
    CHECK(error.message() == message);
  }
}

// Without a key every sample fell silently into one "(missing)" group.
TEST_CASE("a grouping by metadata needs its key") {
  Query query;
  query.group_by = GroupBy::Metadata;
  try {
    // "key" is the argument name the error must carry; query.metadata_key itself is still unset.
    check_metadata_key(query, "key");
    FAIL("accepted");
  } catch (const InputError& error) {
    CHECK(error.argument() == "key");
  }
  query.metadata_key = "block";
  CHECK_NOTHROW(check_metadata_key(query));
  CHECK_NOTHROW(check_metadata_key(Query{}));  // other groupings need none
}

TEST_CASE("word lists are quoted as messages list them") {
  CHECK(quoted_names({}).empty());
  CHECK(quoted_names({"a"}) == "\"a\"");
  CHECK(quoted_names({"a", "b-c"}) == "\"a\", \"b-c\"");
}

}  // namespace
}  // namespace norv_profile::frontend
