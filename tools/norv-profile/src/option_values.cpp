#include "option_values.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <norv_profile/io/kind_names.hpp>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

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

std::optional<std::uint32_t> parse_number(std::string_view text) {
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::set<std::uint32_t> parse_number_list(std::string_view option, std::string_view text) {
  std::set<std::uint32_t> numbers;
  const std::string_view whole = text;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const auto first = parse_number(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_number(item.substr(dash + 1));
    if (!first || !last) {
      usage_error(std::string(option) + ": \"" + std::string(item) + "\" in \"" +
                  std::string(whole) + "\" is not a number or a range like 8-15");
    }
    if (*last < *first) {
      usage_error(std::string(option) + ": the range \"" + std::string(item) + "\" runs backwards");
    }
    for (std::uint64_t number = *first; number <= *last; ++number) {
      numbers.insert(static_cast<std::uint32_t>(number));
    }
    if (comma == std::string_view::npos) {
      return numbers;
    }
    text.remove_prefix(comma + 1);
  }
}

MetadataFilter parse_metadata_filter(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == 0 || text.empty()) {
    usage_error("--metadata: \"" + std::string(text) +
                "\" has no name (expected NAME or NAME=VALUE)");
  }
  if (equals == std::string_view::npos) {
    return {std::string(text), std::nullopt};
  }
  return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

const CLI::Validator& whole_number() {
  static const CLI::Validator validator(
      [](const std::string& text) -> std::string {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return "\"" + text + "\" is not a whole number of 0 or more";
        }
        return {};
      },
      "");
  return validator;
}

void add_threads_option(CLI::App& command, std::size_t& threads) {
  command.add_option("--threads", threads, "Threads that analyse a store (0: one per core)")
      ->type_name("N")
      ->capture_default_str()
      ->check(whole_number());
}

GroupBy group_by_from_name(std::string_view name) {
  for (const auto& [text, value] : kGroupings) {
    if (text == name) {
      return value;
    }
  }
  usage_error("--group-by: unknown grouping \"" + std::string(name) + "\"");
}

SortBy sort_by_from_name(std::string_view name) {
  for (const auto& [text, value] : kOrders) {
    if (text == name) {
      return value;
    }
  }
  usage_error("--sort-by: unknown order \"" + std::string(name) + "\"");
}

std::string_view group_by_name(GroupBy group_by) {
  for (const auto& [text, value] : kGroupings) {
    if (value == group_by) {
      return text;
    }
  }
  return "unknown";
}

std::string_view sort_by_name(SortBy sort_by) {
  for (const auto& [text, value] : kOrders) {
    if (value == sort_by) {
      return text;
    }
  }
  return "unknown";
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

}  // namespace norv_profile::cli
