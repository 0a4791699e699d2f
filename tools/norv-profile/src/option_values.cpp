/*
 * Checks the text of a numeric option value before the option library converts it, and adds the
 * --threads option, whose value goes through that check.
 */
#include "option_values.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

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

}  // namespace norv_profile::cli
