// The one way the front end refuses what it is given: a file it cannot read, or an argument it
// cannot take. Each front end spells the argument its own way (the tool as an option, Python as a
// keyword), so the error carries the argument's name apart from the message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace norv_profile::frontend {

class InputError : public std::runtime_error {
 public:
  // `argument` is the argument at fault, its words joined by '_' ("group_by", "tiles"); empty
  // when the input itself is at fault (a file, standard input), whose message names it.
  InputError(std::string argument, std::string message);

  [[nodiscard]] const std::string& argument() const noexcept { return argument_; }
  // Without the argument's name.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  // "<spelling>: <message>", or the message alone when no argument is at fault. what() is this
  // with the argument spelt as it is held.
  [[nodiscard]] std::string naming(std::string_view spelling) const;

 private:
  std::string argument_;
  std::string message_;
};

}  // namespace norv_profile::frontend
