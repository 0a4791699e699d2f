// The keyword arguments of Profile.query, Profile.query_partial, Profile.samples and
// Profile.balance turned into a Query, with the front end's words and parsers. Every value is
// checked here before it is converted, so that a wrong one raises TypeError or ValueError naming
// its keyword and what the keyword takes, never pybind11's cast failure or its dump of a
// signature.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include <norv_profile/query.hpp>

namespace norv_profile::python {

// Keywords of other methods that a method refuses with the reason, which says more than
// "unknown" to someone who passes a query's keywords on.
struct DeclinedKeywords {
  std::vector<std::string_view> names;
  std::string_view reason;
};

// The keywords of one call, checked against those the method takes before any is read.
class Keywords {
 public:
  // Raises TypeError for a positional argument or a keyword that `method` does not take, naming
  // the ones it takes, or naming the keyword with the reason when it is declined.
  Keywords(std::string_view method, const pybind11::args& positional, const pybind11::kwargs& given,
           const std::vector<std::string_view>& accepted, const DeclinedKeywords& declined = {});

  // The value given for `name`, None when it was not given.
  [[nodiscard]] pybind11::object get(std::string_view name) const;

 private:
  pybind11::dict given_;
};

// The keywords that choose and place the samples (kind to shared_clock), which every method that
// selects samples takes.
[[nodiscard]] const std::vector<std::string_view>& filter_keywords();
// Those and the grouping's, group_by and metadata_key, which query(), query_partial() and
// samples() take.
[[nodiscard]] const std::vector<std::string_view>& selection_keywords();

// Checked conversions; `argument` names the keyword in the message.
[[nodiscard]] std::uint64_t whole_number(std::string_view argument, const pybind11::handle& value,
                                         std::uint64_t maximum);
[[nodiscard]] std::optional<std::string> optional_text(std::string_view argument,
                                                       const pybind11::handle& value);
[[nodiscard]] bool flag(std::string_view argument, const pybind11::handle& value);
// A text that must be given: TypeError naming `argument` when it is missing (None) or no text.
[[nodiscard]] std::string required_text(std::string_view argument, const pybind11::handle& value);
// A str or an os.PathLike as a path; TypeError naming `argument` and `expected` for anything else.
[[nodiscard]] std::filesystem::path path_argument(std::string_view argument,
                                                  const pybind11::handle& value,
                                                  std::string_view expected);
// The name of the value's type, for messages.
[[nodiscard]] std::string type_name(const pybind11::handle& value);

// Raise TypeError or ValueError, or the front end's InputError (norv_profile.Error, itself a
// ValueError), naming the keyword that is wrong. filter_query reads filter_keywords() and leaves
// the grouping at its defaults; selection_query reads selection_keywords().
[[nodiscard]] Query filter_query(const Keywords& keywords);
[[nodiscard]] Query selection_query(const Keywords& keywords);

}  // namespace norv_profile::python
