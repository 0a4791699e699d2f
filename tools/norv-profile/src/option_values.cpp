#include "option_values.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace norv_profile::cli {

const CLI::Validator& whole_number() {
  // Built once and kept for the whole run, so the returned reference stays valid.
  static const CLI::Validator validator(
      [](const std::string& text) -> std::string {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return "\"" + text + "\" is not a whole number of 0 or more";
        }
        // The option library reads a number past 64 bits into a 64-bit option without a word.
        std::uint64_t value = 0;
        // 18446744073709551615 passes and 18446744073709551616 is refused. Only the range error is
        // tested, since the digit check above has already ruled out malformed text.
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec ==
            std::errc::result_out_of_range) {
          return "\"" + text + "\" is larger than " +
                 std::to_string(std::numeric_limits<std::uint64_t>::max());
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

// Where the option library's own words leak how it counts ("At Most 1 required but received 2")
// or what it tried ("Could not convert: --tiles = 4294967296"). Read without regular expressions:
// the messages carry values from outside, of any length.
std::string parse_error_text(const CLI::ParseError& error) {
  std::string message = error.what();
  constexpr std::string_view kConvert = "Could not convert: ";
  if (message.starts_with(kConvert)) {
    const std::size_t equals = message.find(" = ", kConvert.size());
    const std::string name = message.substr(kConvert.size(), equals - kConvert.size());
    if (equals != std::string::npos && name.find(' ') == std::string::npos) {
      return name + ": \"" + message.substr(equals + 3) + "\" is out of the range it takes";
    }
  }
  // "<option>: At Most|At least <n> required but received <m>"
  for (const std::string_view bound : {": At Most ", ": At least "}) {
    const std::size_t at = message.find(bound);
    if (at == std::string::npos) {
      continue;
    }
    std::size_t n = 0;
    std::size_t m = 0;
    const char* rest = message.data() + at + bound.size();
    const char* const end = message.data() + message.size();
    const auto [after_n, n_error] = std::from_chars(rest, end, n);
    constexpr std::string_view kMiddle = " required but received ";
    if (n_error != std::errc() || !std::string_view(after_n, end).starts_with(kMiddle)) {
      continue;
    }
    const auto [after_m, m_error] = std::from_chars(after_n + kMiddle.size(), end, m);
    if (m_error != std::errc() || after_m != end) {
      continue;
    }
    const std::string option = message.substr(0, at);
    if (bound == ": At Most ") {
      return option + ": given " + std::to_string(m) + " times, but it takes " +
             (n == 1 ? "one value" : "at most " + std::to_string(n) + " values");
    }
    return option + ": needs at least " + std::to_string(n) + ", given " + std::to_string(m);
  }
  return message;
}

}  // namespace norv_profile::cli
