/*
 * Parses the texts that select samples. A number list first becomes ranges as written, which cost
 * little however wide they are; they are expanded into a set only when they name few enough
 * numbers, or else cut down to the numbers a profile holds. Metadata filters are split into a name
 * and an optional value.
 */
#include <norv_profile/frontend/selection_texts.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include <norv_profile/frontend/input_error.hpp>

namespace norv_profile::frontend {
namespace {

// Takes the text only if digits fill it entirely: "8x", " 8", "+8" and the empty text fail, and so
// does 4294967296, which does not fit 32 bits.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

NumberRanges parse_number_ranges(std::string_view text, std::string_view argument) {
  NumberRanges ranges;
  const std::string_view whole = text;
  // Takes one item per round. For "1,4,8-15" the items are "1", "4" and "8-15", giving {1, 1}, {4,
  // 4} and {8, 15}. An empty text or a trailing comma leaves an empty item, which is refused, so a
  // returned list is never empty. "1-2-3" fails too, as "2-3" is no number.
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const auto first = parse_number(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_number(item.substr(dash + 1));
    if (!first || !last) {
      throw InputError(std::string(argument), "\"" + std::string(item) + "\" in \"" +
                                                  std::string(whole) +
                                                  "\" is not a number or a range like 8-15");
    }
    if (*last < *first) {
      throw InputError(std::string(argument),
                       "the range \"" + std::string(item) + "\" runs backwards");
    }
    ranges.push_back({*first, *last});
    if (comma == std::string_view::npos) {
      return ranges;
    }
    text.remove_prefix(comma + 1);
  }
}

bool contains(const NumberRanges& ranges, std::uint32_t number) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const NumberRange& range) {
    return range.first <= number && number <= range.last;
  });
}

std::uint64_t number_count(const NumberRanges& ranges) {
  std::uint64_t count = 0;
  for (const NumberRange& range : ranges) {
    // Widened before the arithmetic: 0-4294967295 names 4294967296 numbers, which 32 bits would
    // wrap to 0.
    count += std::uint64_t{range.last} - range.first + 1;
  }
  return count;
}

std::set<std::uint32_t> numbers_within(const NumberRanges& ranges,
                                       std::span<const std::uint32_t> present) {
  std::set<std::uint32_t> numbers;
  if (number_count(ranges) <= kNumbersExpandedAtMost) {
    for (const NumberRange& range : ranges) {
      // The counter has 64 bits because a range may end at 4294967295; a 32-bit one would wrap to
      // 0 there and the loop would never end.
      for (std::uint64_t number = range.first; number <= range.last; ++number) {
        numbers.insert(static_cast<std::uint32_t>(number));
      }
    }
    return numbers;
  }
  for (const std::uint32_t number : present) {
    if (contains(ranges, number)) {
      numbers.insert(number);
    }
  }
  // For "100000-200000" and a profile with tiles 0 to 1471 the result is {100000}, which matches
  // nothing.
  if (numbers.empty() && !ranges.empty()) {
    numbers.insert(ranges.front().first);
  }
  return numbers;
}

std::set<std::uint32_t> parse_number_list(std::string_view text, std::string_view argument) {
  const NumberRanges ranges = parse_number_ranges(text, argument);
  if (const std::uint64_t count = number_count(ranges); count > kNumbersExpandedAtMost) {
    throw InputError(std::string(argument), "\"" + std::string(text) + "\" names " +
                                                std::to_string(count) + " numbers; give at most " +
                                                std::to_string(kNumbersExpandedAtMost));
  }
  // The count was checked above, so the ranges are expanded in full and the empty `present` is not
  // consulted.
  return numbers_within(ranges, {});
}

MetadataFilter parse_metadata_filter(std::string_view text, std::string_view argument) {
  // The first '=' divides: "a=b=c" gives name "a" and value "b=c". "a=" asks for an empty value,
  // unlike "a", which has no value and matches any.
  const std::size_t equals = text.find('=');
  if (equals == 0 || text.empty()) {
    throw InputError(std::string(argument),
                     "\"" + std::string(text) + "\" has no name (expected NAME or NAME=VALUE)");
  }
  if (equals == std::string_view::npos) {
    return {std::string(text), std::nullopt};
  }
  return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

}  // namespace norv_profile::frontend
