/*
 * Turns option words into groupings, orders and step kinds and back. Groupings and orders have a
 * table here that serves parsing, naming and listing alike, so a word added to it is known to all
 * three; step kinds are looked up in the io library's names. Parsers throw an `InputError` that
 * names the argument when a word is not found.
 */
#include <norv_profile/frontend/option_words.hpp>

#include <array>
#include <span>
#include <utility>

#include <norv_profile/frontend/input_error.hpp>
#include <norv_profile/io/kind_names.hpp>

namespace norv_profile::frontend {
namespace {

// The order of entries is the order of the help texts. The size must be kept in step with them:
// too small does not compile, too large leaves entries with an empty word, which would then be
// accepted and listed.
constexpr std::array<std::pair<std::string_view, GroupBy>, 6> kGroupings = {{
    {"kind", GroupBy::Kind},
    {"kernel", GroupBy::Kernel},
    {"operation", GroupBy::Operation},
    {"phase", GroupBy::Phase},
    {"tile", GroupBy::Tile},
    {"metadata", GroupBy::Metadata},
}};

constexpr std::array<std::pair<std::string_view, SortBy>, 5> kOrders = {{
    {"phase-cycles", SortBy::PhaseCycles},
    {"work-cycles", SortBy::WorkCycles},
    {"maximum-cycles", SortBy::MaximumCycles},
    {"samples", SortBy::Samples},
    {"name", SortBy::Name},
}};

template <typename Value, std::size_t N>
std::vector<std::string> names_of(const std::array<std::pair<std::string_view, Value>, N>& table) {
  std::vector<std::string> names;
  names.reserve(N);
  for (const auto& entry : table) {
    names.emplace_back(entry.first);
  }
  return names;
}

// Compares whole words exactly, so "Kernel" or "kernel " finds nothing. The caller turns an empty
// result into its own error.
template <typename Value, std::size_t N>
std::optional<Value> value_of(const std::array<std::pair<std::string_view, Value>, N>& table,
                              std::string_view word) {
  for (const auto& [text, value] : table) {
    if (text == word) {
      return value;
    }
  }
  return std::nullopt;
}

// The view points at a string literal and stays valid for the whole run. A value without an entry
// gives "unknown", which the parsers do not take back.
template <typename Value, std::size_t N>
std::string_view name_of(const std::array<std::pair<std::string_view, Value>, N>& table,
                         Value wanted) {
  for (const auto& [text, value] : table) {
    if (value == wanted) {
      return text;
    }
  }
  return "unknown";
}

}  // namespace

GroupBy parse_group_by(std::string_view word, std::string_view argument) {
  if (const auto value = value_of(kGroupings, word)) {
    return *value;
  }
  throw InputError(std::string(argument), "unknown grouping \"" + std::string(word) + "\"");
}

void check_metadata_key(const Query& query, std::string_view argument) {
  // Only the missing key is refused; a key given with another grouping passes.
  if (query.group_by == GroupBy::Metadata && !query.metadata_key) {
    throw InputError(std::string(argument),
                     "grouping by metadata needs the name of the metadata to group by");
  }
}

SortBy parse_sort_by(std::string_view word, std::string_view argument) {
  if (const auto value = value_of(kOrders, word)) {
    return *value;
  }
  throw InputError(std::string(argument), "unknown order \"" + std::string(word) + "\"");
}

norv_package::ProfileStepKind parse_step_kind(std::string_view word, std::string_view argument) {
  if (const auto kind = io::step_kind_from_name(word)) {
    return *kind;
  }
  // The message lists the accepted words, from the same names that help texts use.
  throw InputError(std::string(argument), "unknown step kind \"" + std::string(word) +
                                              "\" (one of " + quoted_names(step_kind_names()) +
                                              ")");
}

std::string_view group_by_name(GroupBy group_by) {
  return name_of(kGroupings, group_by);
}

std::string_view sort_by_name(SortBy sort_by) {
  return name_of(kOrders, sort_by);
}

std::vector<std::string> group_by_names() {
  return names_of(kGroupings);
}

std::vector<std::string> sort_by_names() {
  return names_of(kOrders);
}

std::vector<std::string> step_kind_names() {
  const std::span<const std::string_view> names = io::step_kind_names();
  return {names.begin(), names.end()};
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    // `text` is empty only before the first name, since each name adds at least its quotes; that
    // decides whether a comma is needed. An empty list gives an empty text.
    text += (text.empty() ? "\"" : ", \"") + name + "\"";
  }
  return text;
}

}  // namespace norv_profile::frontend
