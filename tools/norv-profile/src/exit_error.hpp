// The one way a subcommand gives up: a message for standard error and the exit status.
#pragma once

#include <string>
#include <utility>

#include <norv_profile/frontend/input_error.hpp>

namespace norv_profile::cli {

// Status 2 is a usage or input error, 1 an internal one. A verdict on a result (diff's regression
// gate) keeps the result on standard output.
struct ExitError {
  int status;
  std::string message;
  bool keep_output = false;
};

[[noreturn]] inline void usage_error(std::string message) {
  throw ExitError{2, std::move(message)};
}

// The front end's refusal as a usage error, its argument named as the option the user gave
// ("group_by" as --group-by).
[[nodiscard]] inline ExitError usage_error_of(const frontend::InputError& error) {
  std::string option = "--" + error.argument();
  for (char& letter : option) {
    if (letter == '_') {
      letter = '-';
    }
  }
  return ExitError{2, error.naming(option)};
}

}  // namespace norv_profile::cli
