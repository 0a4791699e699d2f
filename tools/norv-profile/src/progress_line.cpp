/*
 * Draws a percentage line on standard error, over itself each time, and wipes it in the
 * destructor. The caller passes running totals to update(), which skips calls that come too early
 * or too soon after the last drawing.
 */
#include "progress_line.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace norv_profile::cli {

ProgressLine::ProgressLine(std::string action, std::string file, Unit unit)
    : action_(std::move(action)),
      file_(std::move(file)),
      unit_(unit),
      enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  if (shown_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) {
  // A zero total would leave the percentage undefined, so nothing is drawn.
  if (!enabled_ || total == 0) {
    return;
  }
  // Redrawn a few times a second at most: work of many small steps would spend its time on the
  // terminal.
  const auto now = std::chrono::steady_clock::now();
  // drawn_ means nothing until shown_ is set, so the first line waits only for the one-second
  // limit.
  if (now - start_ < std::chrono::seconds(1) ||
      (shown_ && now - drawn_ < std::chrono::milliseconds(100))) {
    return;
  }
  shown_ = true;
  drawn_ = now;
  // Worked out in double, so that multiplying by 100 cannot overflow 64 bits; the cast cuts the
  // fraction off, 2 of 3 giving 66.
  const auto percent =
      static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(total));
  if (unit_ == Unit::Bytes) {
    const double mib = 1024.0 * 1024.0;
    std::fprintf(stderr, "\r\033[Knorv-profile: %s %s: %3d%% (%.0f of %.0f MiB)", action_.c_str(),
                 file_.c_str(), percent, static_cast<double>(done) / mib,
                 static_cast<double>(total) / mib);
  } else {
    std::fprintf(stderr, "\r\033[Knorv-profile: %s %s: %3d%% (%llu of %llu tiles)", action_.c_str(),
                 file_.c_str(), percent, static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
  }
  std::fflush(stderr);
}

}  // namespace norv_profile::cli
