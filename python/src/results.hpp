// The library's answers as Python classes with read-only attributes named as the C++ members.
#pragma once

#include <pybind11/pybind11.h>

namespace norv_profile::python {

void bind_results(pybind11::module_& module);

}  // namespace norv_profile::python
