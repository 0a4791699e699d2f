// The command line's own checks of option values, beside the front end's words and parsers.
#pragma once

#include <cstddef>
#include <string>

#include <CLI/CLI.hpp>

namespace norv_profile::cli {

// Accepts only plain decimal digits: CLI11 itself would read "-5" into an unsigned option as a
// huge number.
[[nodiscard]] const CLI::Validator& whole_number();

// --threads N: the threads that check and analyse a store; 0, the default, is the machine's.
void add_threads_option(CLI::App& command, std::size_t& threads);

// The option library's message for `error` in the tool's words.
[[nodiscard]] std::string parse_error_text(const CLI::ParseError& error);

}  // namespace norv_profile::cli
