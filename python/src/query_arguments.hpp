// The keyword arguments of Profile.query and Profile.samples turned into a Query, with the front
// end's words and parsers, which name the keyword at fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include <norv_profile/query.hpp>

namespace norv_profile::python {

// What selects samples and names their groups: everything both methods take.
struct SelectionArguments {
  std::string group_by;
  std::optional<std::string> metadata_key;
  std::optional<std::string> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  pybind11::object tiles;     // None, "1,4,8-15" or an iterable of numbers
  pybind11::object phases;    // the same
  pybind11::object metadata;  // None, "NAME[=VALUE]", an iterable of those, or a dict
  std::optional<std::uint64_t> at;
  pybind11::object window;  // None or (from, to), either end None for open
  bool shared_clock = false;
};

// Raises ValueError, or the front end's InputError (norv_profile.Error, itself a ValueError),
// naming the argument that is wrong.
[[nodiscard]] Query selection_query(const SelectionArguments& arguments);

}  // namespace norv_profile::python
