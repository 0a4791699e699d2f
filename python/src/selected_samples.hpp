// Profile.samples: the samples a query selects as NumPy arrays, filled in C++.
#pragma once

#include <pybind11/pybind11.h>

#include <norv_profile/frontend/open_profile.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::python {

// One array per field, as Profile.samples documents; the interpreter's lock is released while
// the samples are gathered.
[[nodiscard]] pybind11::dict selected_samples(const frontend::OpenProfile& profile,
                                              const Query& query);

}  // namespace norv_profile::python
