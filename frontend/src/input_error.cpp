/*
 * Builds the error's text from an argument's name and a message, and can rebuild it with another
 * spelling of that name.
 */
#include <norv_profile/frontend/input_error.hpp>

#include <utility>

namespace norv_profile::frontend {
namespace {

std::string joined(std::string_view spelling, const std::string& message) {
  if (spelling.empty()) {
    return message;
  }
  return std::string(spelling) + ": " + message;
}

}  // namespace

// The base is initialised before the members, so `joined` reads both strings before they are moved
// from.
InputError::InputError(std::string argument, std::string message)
    : std::runtime_error(joined(argument, message)),
      argument_(std::move(argument)),
      message_(std::move(message)) {}

// An error that concerns no argument stays without a prefix, whatever the spelling.
std::string InputError::naming(std::string_view spelling) const {
  return joined(argument_.empty() ? std::string_view() : spelling, message_);
}

}  // namespace norv_profile::frontend
