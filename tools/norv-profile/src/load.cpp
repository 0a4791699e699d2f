#include "load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <chrono>
#include <cstdio>
#include <utility>
#include <variant>

#include <norv_profile/columns.hpp>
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

norv_package::ProfileReport load_json(const std::string& file) {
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

}  // namespace

std::string source_name(const std::string& file) {
  return file == "-" ? "standard input" : file;
}

norv_package::ProfileReport Profile::take_records() && {
  if (auto* records = std::get_if<norv_package::ProfileReport>(&loaded_)) {
    return std::move(*records);
  }
  return to_records(std::get<store::Store>(loaded_).columns());
}

bool is_store(const std::string& file) {
  const bool standard_input = file == "-";
  const int descriptor = standard_input ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;  // the JSON reader names the failure
  }
  struct stat status {};
  std::array<char, 8> first{};
  // pread leaves standard input's position where it was, for the reader that follows.
  const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  const ::ssize_t read = regular ? ::pread(descriptor, first.data(), first.size(), 0) : -1;
  if (!standard_input) {
    ::close(descriptor);
  }
  return read > 0 &&
         store::starts_store(std::string_view(first.data(), static_cast<std::size_t>(read)));
}

Profile load(const std::string& file, std::size_t threads) {
  if (!is_store(file)) {
    return Profile(load_json(file));
  }
  // Standard input, a file here, is opened anew by its name in the process's descriptors.
  const std::string name = source_name(file);
  auto opened = store::Store::open(file == "-" ? "/dev/stdin" : file, threads);
  if (auto* error = std::get_if<store::StoreError>(&opened)) {
    std::string message = std::move(error->message);
    if (file == "-") {
      message.replace(0, std::string_view("/dev/stdin").size(), name);
    }
    usage_error(std::move(message));
  }
  return Profile(std::move(std::get<store::Store>(opened)));
}

norv_package::ProfileReport load_profile(const std::string& file) {
  return load(file, 0).take_records();
}

}  // namespace norv_profile::cli
