// The one progress line of the tool's long work, loading a profile or writing one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace norv_profile::cli {

/* Kept on standard error once the work has taken more than a second, if standard error is a
 * terminal (a log or a pipe gets no carriage returns), and cleared when dropped, before any
 * message about the work is printed. */
class ProgressLine {
 public:
  enum class Unit : std::uint8_t { Bytes, Tiles };

  // "loading", "FILE", Unit::Bytes: "norv-profile: loading FILE:  42% (12 of 30 MiB)".
  ProgressLine(std::string action, std::string file, Unit unit);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  void update(std::uint64_t done, std::uint64_t total);

 private:
  std::string action_;
  std::string file_;
  Unit unit_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace norv_profile::cli
