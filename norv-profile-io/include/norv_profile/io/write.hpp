// Writing the records as a profile file: one sample per line, fields that are empty or zero left
// out, the step kind always written.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include <norv_package/profile.hpp>

namespace norv_profile::io {

struct WriteError {
  std::string message;  // "FILE: reason"
};

void write_profile(std::ostream& out, const norv_package::ProfileReport& report);

// Empty on success; a file that cannot be written whole gives its reason.
[[nodiscard]] std::optional<WriteError> write_profile(const std::filesystem::path& file,
                                                      const norv_package::ProfileReport& report);

}  // namespace norv_profile::io
