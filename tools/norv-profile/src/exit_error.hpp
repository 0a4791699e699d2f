// The one way a subcommand gives up: a message for standard error and the exit status.
#pragma once

#include <string>
#include <utility>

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

}  // namespace norv_profile::cli
