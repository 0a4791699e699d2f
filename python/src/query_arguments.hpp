// The keyword arguments of Profile.query, Profile.query_partial and Profile.samples turned into a
// Query, with the front end's words and parsers. Every value is checked here before it is
// converted, so that a wrong one raises TypeError or ValueError naming its keyword and what the
// keyword takes, never pybind11's cast failure or its dump of a signature.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include <norv_profile/query.hpp>

namespace norv_profile::python {

// The keywords of one call, checked against those the method takes before any is read.
class Keywords {
 public:
  // Raises TypeError for a positional argument or a keyword that `method` does not take, naming
  // the ones it takes.
  Keywords(std::string_view method, const pybind11::args& positional, const pybind11::kwargs& given,
           const std::vector<std::string_view>& accepted);

  // The value given for `name`, None when it was not given.
  [[nodiscard]] pybind11::object get(std::string_view name) const;

 private:
  pybind11::dict given_;
};

// The keywords of the selection (kind to shared_clock, and group_by with metadata_key), which
// query(), query_partial() and samples() all take.
[[nodiscard]] const std::vector<std::string_view>& selection_keywords();

// Checked conversions; `argument` names the keyword in the message.
[[nodiscard]] std::uint64_t whole_number(std::string_view argument, const pybind11::handle& value,
                                         std::uint64_t maximum);
[[nodiscard]] std::optional<std::string> optional_text(std::string_view argument,
                                                       const pybind11::handle& value);
[[nodiscard]] bool flag(std::string_view argument, const pybind11::handle& value);
// The name of the value's type, for messages.
[[nodiscard]] std::string type_name(const pybind11::handle& value);

// Raises TypeError or ValueError, or the front end's InputError (norv_profile.Error, itself a
// ValueError), naming the keyword that is wrong.
[[nodiscard]] Query selection_query(const Keywords& keywords);

}  // namespace norv_profile::python
