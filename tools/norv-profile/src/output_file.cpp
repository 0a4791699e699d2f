#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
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

void refuse_same_file(const std::string& command, const std::string& input,
                      const std::string& output) {
  std::error_code error;
  if (input != "-" && output != "-" && std::filesystem::equivalent(input, output, error)) {
    usage_error(command + ": " + output + " is the input file; write to another file");
  }
}

StreamedOutput::StreamedOutput(const std::string& file) : file_(file) {
  if (file_ == "-") {
    descriptor_ = STDOUT_FILENO;
    return;
  }
  descriptor_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor_ < 0) {
    usage_error(file_ + ": cannot open for writing: " + std::generic_category().message(errno));
  }
  struct stat status {};
  regular_ = ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
}

void StreamedOutput::remove_unfinished() const {
  if (regular_) {
    std::remove(file_.c_str());
  }
}

StreamedOutput::~StreamedOutput() {
  if (file_ != "-" && !finished_) {
    ::close(descriptor_);
    remove_unfinished();
  }
}

void StreamedOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      usage_error(file_ + ": write failed: " +
                  (written < 0 ? std::generic_category().message(errno) : "nothing written"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void StreamedOutput::finish() {
  finished_ = true;
  if (file_ != "-" && ::close(descriptor_) != 0) {
    const int error = errno;
    remove_unfinished();
    usage_error(file_ + ": write failed: " + std::generic_category().message(error));
  }
}

}  // namespace norv_profile::cli
