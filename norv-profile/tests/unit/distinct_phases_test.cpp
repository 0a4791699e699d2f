#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <catch2/catch.hpp>

#include "query/distinct_phases.hpp"

namespace norv_profile::detail {
namespace {

std::vector<std::uint32_t> ascending(std::uint32_t from, std::uint32_t to, std::uint32_t step = 1) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t number = from; number < to; number += step) {
    numbers.push_back(number);
  }
  return numbers;
}

std::vector<std::uint32_t> joined(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> numbers;
  for (const auto& part : parts) {
    numbers.insert(numbers.end(), part.begin(), part.end());
  }
  return numbers;
}

// A number must be counted once wherever it was first put: in the inline bitmap, the growing one,
// or the set, also when the growing bitmap later comes to cover a number the set already holds.
TEST_CASE("a group's phase set counts and visits every distinct number once") {
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  const auto [name, numbers] = GENERATE_COPY(table<const char*, std::vector<std::uint32_t>>({
      {"none", {}},
      {"the first numbers, twice", joined({ascending(0, 600), ascending(0, 600)})},
      {"a long profile's numbers in order", ascending(0, 40000)},
      {"far numbers before the bitmap reaches them, then again after",
       joined({ascending(100000, 200000, 5000), ascending(0, 120000),
               ascending(100000, 200000, 5000)})},
      {"one number again and again, then one far off",
       joined({std::vector<std::uint32_t>(5000, 700), {300000, kLast, 300000}})},
      {"descending", std::vector<std::uint32_t>{50000, 20000, 9000, 4000, 700, 511, 512, 0}},
  }));
  CAPTURE(name);
  PhaseSet set;
  for (const std::uint32_t number : numbers) {
    set.insert(number);
  }
  const std::set<std::uint32_t> distinct(numbers.begin(), numbers.end());
  CHECK(set.size() == distinct.size());
  std::multiset<std::uint32_t> visited;
  set.for_each([&](std::uint32_t number) { visited.insert(number); });
  CHECK(visited == std::multiset<std::uint32_t>(distinct.begin(), distinct.end()));
}

std::uint64_t pair(std::uint32_t phase, std::uint32_t epoch) {
  return std::uint64_t{phase} << 32 | epoch;
}

// Every epoch's phases in turn, `epochs` epochs from `first`, the whole run `times` times.
std::vector<std::uint64_t> epochs_of_phases(std::uint32_t first, std::uint32_t epochs,
                                            std::uint32_t phases, int times) {
  std::vector<std::uint64_t> pairs;
  for (int time = 0; time < times; ++time) {
    for (std::uint32_t epoch = first; epoch < first + epochs; ++epoch) {
      for (std::uint32_t phase = 0; phase < phases; ++phase) {
        pairs.push_back(pair(phase, epoch));
      }
    }
  }
  return pairs;
}

// Pairs are numbered in order of first appearance whether they are found in a row of the table
// or only in the index: small and large phases and epochs, more epochs than rows are kept for,
// and pairs met again after others.
TEST_CASE("a query numbers its (phase, epoch) pairs in order of first appearance") {
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  const auto [name, pairs] = GENERATE_COPY(table<const char*, std::vector<std::uint64_t>>({
      {"a short profile's pairs, twice", epochs_of_phases(0, 8, 64, 2)},
      {"more epochs than rows", epochs_of_phases(0, 300, 8, 2)},
      {"epochs and phases past the table",
       std::vector<std::uint64_t>{pair(1023, 4095), pair(1024, 0), pair(0, 4096),
                                  pair(kLast, kLast), pair(1023, 4095), pair(0, 4096),
                                  pair(1024, 0), pair(0, 0), pair(kLast, kLast)}},
      {"alternating pairs", std::vector<std::uint64_t>{pair(3, 1), pair(5, 1), pair(3, 1),
                                                       pair(5, 1), pair(5, 2), pair(3, 1)}},
  }));
  CAPTURE(name);
  PhaseNumbers numbers;
  std::map<std::uint64_t, std::uint32_t> expected;
  for (const std::uint64_t key : pairs) {
    const auto first = expected.emplace(key, static_cast<std::uint32_t>(expected.size())).first;
    const std::uint32_t number = numbers.of(key);
    REQUIRE(number == first->second);
    CHECK(numbers.key(number) == key);
  }
  CHECK(numbers.size() == expected.size());
}

}  // namespace
}  // namespace norv_profile::detail
