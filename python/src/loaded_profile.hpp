// A profile file opened from Python: the tool's loaded profile and the name it was opened by.
#pragma once

#include <string>

#include "load.hpp"

namespace norv_profile::python {

struct LoadedProfile {
  cli::Profile profile;
  std::string path;
};

}  // namespace norv_profile::python
