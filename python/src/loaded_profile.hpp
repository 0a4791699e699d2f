// A profile file opened from Python: the front end's open profile and the name it was opened by.
#pragma once

#include <string>

#include <norv_profile/frontend/open_profile.hpp>

namespace norv_profile::python {

struct LoadedProfile {
  frontend::OpenProfile profile;
  std::string path;
};

}  // namespace norv_profile::python
