// Failing checks of the fuzz targets: a broken invariant ends the run like a crash, so that
// libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace norv_profile::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void expect(bool holds, const char* what) {
  if (!holds) {
    fail(what);
  }
}

// For values with a text form: both values go into the message.
template <typename T>
void expect_same(const T& actual, const T& expected, const char* what) {
  if (!(actual == expected)) {
    std::ostringstream message;
    message << what << "\n  library: " << actual << "\n  model:   " << expected;
    fail(message.str());
  }
}

}  // namespace norv_profile::fuzz
