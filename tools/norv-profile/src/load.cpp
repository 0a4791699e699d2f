#include "load.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>
#include <variant>

#include <norv_profile/io/read.hpp>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

class ProgressLine {
 public:
  explicit ProgressLine(const std::string& file)
      : file_(file), enabled_(::isatty(STDERR_FILENO) == 1) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  ~ProgressLine() {
    if (shown_) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
    }
  }

  void update(std::uint64_t done, std::uint64_t total) {
    if (!enabled_ || total == 0 ||
        std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) {
      return;
    }
    shown_ = true;
    const double mib = 1024.0 * 1024.0;
    std::fprintf(stderr, "\r\033[Knorv-profile: loading %s: %3d%% (%.0f of %.0f MiB)",
                 file_.c_str(), static_cast<int>(done * 100 / total),
                 static_cast<double>(done) / mib, static_cast<double>(total) / mib);
    std::fflush(stderr);
  }

 private:
  const std::string& file_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::string source_name(const std::string& file) {
  return file == "-" ? "standard input" : file;
}

norv_package::ProfileReport load_profile(const std::string& file) {
  const bool standard_input = file == "-";
  const std::string name = source_name(file);
  std::variant<norv_package::ProfileReport, io::ReadError> result;
  {
    ProgressLine progress(name);
    const auto update = [&](std::uint64_t done, std::uint64_t total) {
      progress.update(done, total);
    };
    result = standard_input ? io::read_profile_stream(STDIN_FILENO, name, update)
                            : io::read_profile(file, update);
  }
  if (auto* error = std::get_if<io::ReadError>(&result)) {
    usage_error(std::move(error->message));
  }
  return std::move(std::get<norv_package::ProfileReport>(result));
}

}  // namespace norv_profile::cli
