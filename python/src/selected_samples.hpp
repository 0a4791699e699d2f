// Profile.samples: the samples a query selects as NumPy arrays, filled in C++.
#pragma once

#include <pybind11/pybind11.h>

#include <norv_profile/query.hpp>

#include "load.hpp"

namespace norv_profile::python {

// One array per field, as Profile.samples documents; the interpreter's lock is released while
// the samples are gathered. `sample_count` is the profile's.
[[nodiscard]] pybind11::dict selected_samples(const cli::Profile& profile, const Query& query,
                                              std::size_t sample_count);

}  // namespace norv_profile::python
