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

// The records' texts must be UTF-8, as JSON's are: a text that is not throws std::invalid_argument
// naming its field ("tiles[1].samples[7].step.kernel: not UTF-8 from byte 3"), the document being
// written only in part.
void write_profile(std::ostream& out, const norv_package::ProfileReport& report);

// Empty on success; a file that cannot be written whole, or records that cannot be written as
// JSON, give their reason.
[[nodiscard]] std::optional<WriteError> write_profile(const std::filesystem::path& file,
                                                      const norv_package::ProfileReport& report);

}  // namespace norv_profile::io
