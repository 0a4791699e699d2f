#include "output_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "exit_error.hpp"

namespace norv_profile::cli {

void write_output_file(const std::string& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    usage_error(file + ": cannot open for writing: " + std::strerror(errno));
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    usage_error(file + ": write failed: " + std::strerror(errno));
  }
}

}  // namespace norv_profile::cli
