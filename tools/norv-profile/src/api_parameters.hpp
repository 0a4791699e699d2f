// A request's parameters read as the options of a command: the parameter `group-by=kernel` is the
// option `--group-by kernel`, parsed by the command's own options, so that the server and the
// tool take the same words and check them alike.
#pragma once

#include <span>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

namespace norv_profile::cli {

struct ApiParameter {
  std::string name;
  std::string value;

  friend bool operator==(const ApiParameter&, const ApiParameter&) = default;
};

// What a request asks that cannot be answered: the message names the parameter at fault.
class ApiRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `parameters` into the options registered on `command`, in their order; a flag takes an
// empty value, "true" or "false". A name that is not one of the command's options, or a value
// its option refuses, is an ApiRefusal. `command` has no positionals, no help flag and no
// subcommands: nothing but its options can be reached.
void parse_parameters(CLI::App& command, std::span<const ApiParameter> parameters);

// A message of the tool's options in the API's words: "--group-by" becomes "group-by".
[[nodiscard]] std::string parameter_words(std::string message);

}  // namespace norv_profile::cli
