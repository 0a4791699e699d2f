/*
 * Rebuilds a request's parameters as command line arguments, lets the command parse them, and
 * turns each parse error into a refusal worded without the leading dashes. Names are looked up
 * before anything is parsed, so an unknown one is refused first.
 */
#include "api_parameters.hpp"

#include <algorithm>
#include <vector>

#include "option_values.hpp"

namespace norv_profile::cli {
namespace {

// Runs before the name is joined to "--", so an empty name or one holding "=" or a space never
// reaches the option lookup.
bool is_parameter_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

void parse_parameters(CLI::App& command, std::span<const ApiParameter> parameters) {
  // The option library takes the arguments last first.
  std::vector<std::string> arguments;
  arguments.reserve(parameters.size());
  for (const ApiParameter& parameter : parameters) {
    const CLI::Option* option = is_parameter_name(parameter.name)
                                    ? command.get_option_no_throw("--" + parameter.name)
                                    : nullptr;
    if (option == nullptr) {
      throw ApiRefusal("unknown parameter \"" + parameter.name + "\"");
    }
    // "--name=value": whatever the value holds, it stays this option's value.
    const bool bare_flag = option->get_expected_min() == 0 && parameter.value.empty();
    // "run" with "served" becomes "--run=served". An empty value leaves a flag bare, while an
    // option that needs a value gets "--name=".
    arguments.push_back("--" + parameter.name + (bare_flag ? "" : "=" + parameter.value));
  }
  std::reverse(arguments.begin(), arguments.end());
  try {
    command.parse(arguments);
  } catch (const CLI::ParseError& error) {
    throw ApiRefusal(parameter_words(parse_error_text(error)));
  }
}

std::string parameter_words(std::string message) {
  // "--" starting a word names an option; elsewhere (inside a quoted value) it stays.
  std::string words;
  words.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const bool word_start = i == 0 || message[i - 1] == ' ' || message[i - 1] == '(';
    if (word_start && message.compare(i, 2, "--") == 0 && i + 2 < message.size() &&
        message[i + 2] >= 'a' && message[i + 2] <= 'z') {
      // Steps over the first dash and the loop over the second, so "--group-by: bad" becomes
      // "group-by: bad".
      ++i;
      continue;
    }
    words += message[i];
  }
  return words;
}

}  // namespace norv_profile::cli
