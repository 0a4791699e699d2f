// The texts that select samples, as every front end takes them: number lists like "1,4,8-15"
// and metadata filters like "NAME=VALUE".
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include <norv_profile/query.hpp>

namespace norv_profile::frontend {

// The numbers first..last, both included.
struct NumberRange {
  std::uint32_t first;
  std::uint32_t last;

  friend bool operator==(const NumberRange&, const NumberRange&) = default;
};

// A list like "1,4,8-15" as it was written, not expanded: "0-4294967295" is one range, not four
// billion numbers.
using NumberRanges = std::vector<NumberRange>;

// At most this many numbers are expanded without looking at a profile; a list that names more
// keeps only the numbers a profile holds (`numbers_within`).
inline constexpr std::uint64_t kNumbersExpandedAtMost = 65536;

// The ranges of "1,4,8-15"; a malformed item or a range that runs backwards is an InputError
// naming `argument`.
[[nodiscard]] NumberRanges parse_number_ranges(std::string_view text, std::string_view argument);

// Whether `number` is within one of `ranges`.
[[nodiscard]] bool contains(const NumberRanges& ranges, std::uint32_t number);

// How many numbers `ranges` name, counting a number named twice twice.
[[nodiscard]] std::uint64_t number_count(const NumberRanges& ranges);

/* The numbers of `ranges` as a query's filter takes them: every one when they name at most
 * kNumbersExpandedAtMost, otherwise those of `present` (the numbers a profile holds, in any
 * order) within them, so that the filter costs memory for the profile's numbers only. A filter
 * that keeps none of `present` still holds the first number named, which no sample has: an empty
 * filter would select every sample. */
[[nodiscard]] std::set<std::uint32_t> numbers_within(const NumberRanges& ranges,
                                                     std::span<const std::uint32_t> present);

// "1,4,8-15" gives {1, 4, 8, ..., 15}; a malformed item, a range that runs backwards or a list
// that names more than kNumbersExpandedAtMost numbers (which only `numbers_within` a profile's
// numbers may take) is an InputError naming `argument`.
[[nodiscard]] std::set<std::uint32_t> parse_number_list(std::string_view text,
                                                        std::string_view argument);

// "NAME" matches any value, "NAME=VALUE" that value only (which may itself contain '='); a text
// without a name is an InputError naming `argument`.
[[nodiscard]] MetadataFilter parse_metadata_filter(std::string_view text,
                                                   std::string_view argument = "metadata");

}  // namespace norv_profile::frontend
