#include "output_file.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "exit_error.hpp"

namespace norv_profile::cli {

void write_output_file(const std::string& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    usage_error(file + ": cannot open for writing: " + std::generic_category().message(errno));
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    usage_error(file + ": write failed: " + std::generic_category().message(errno));
  }
}

}  // namespace norv_profile::cli
