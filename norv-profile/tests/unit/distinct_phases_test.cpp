#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <catch2/catch.hpp>

#include "distinct_phases.hpp"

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

}  // namespace
}  // namespace norv_profile::detail
