#include "load.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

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

Profile load(const std::string& file, std::size_t threads) {
  const std::string name = source_name(file);
  // Cleared when the loading ends, before any message about it is printed.
  ProgressLine progress(name);
  return frontend::open_profile(file, threads, [&](std::uint64_t done, std::uint64_t total) {
    progress.update(done, total);
  });
}

}  // namespace norv_profile::cli
