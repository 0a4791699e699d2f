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
#include "standard_input.hpp"

namespace norv_profile::cli {
namespace {

// The bytes that tell a store from JSON.
constexpr std::size_t kStoreHead = 8;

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

// Reads JSON from `file`, or from `descriptor` when there is one (standard input).
norv_package::ProfileReport load_json(const std::string& file, int descriptor) {
  const std::string name = source_name(file);
  std::variant<norv_package::ProfileReport, io::ReadError> result;
  {
    ProgressLine progress(name);
    const auto update = [&](std::uint64_t done, std::uint64_t total) {
      progress.update(done, total);
    };
    result = descriptor >= 0 ? io::read_profile_stream(descriptor, name, update)
                             : io::read_profile(file, update);
  }
  if (auto* error = std::get_if<io::ReadError>(&result)) {
    usage_error(std::move(error->message));
  }
  return std::move(std::get<norv_package::ProfileReport>(result));
}

// Opens the store at `path`, naming it `name` in messages.
store::Store open_store(const std::string& path, const std::string& name, std::size_t threads) {
  auto opened = store::Store::open(path, threads);
  if (auto* error = std::get_if<store::StoreError>(&opened)) {
    std::string message = std::move(error->message);
    if (path != name && message.starts_with(path)) {
      message.replace(0, path.size(), name);
    }
    usage_error(std::move(message));
  }
  return std::move(std::get<store::Store>(opened));
}

// Whether the file open as `descriptor` starts as a store does; pread leaves its position alone
// for the reader that follows.
bool file_starts_store(int descriptor) {
  std::array<char, kStoreHead> head{};
  const ::ssize_t read = ::pread(descriptor, head.data(), head.size(), 0);
  return read > 0 &&
         store::starts_store(std::string_view(head.data(), static_cast<std::size_t>(read)));
}

bool is_regular(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

Profile load_file(const std::string& file, std::size_t threads) {
  // A file that cannot be opened goes to the JSON reader, whose message names the failure.
  return starts_store_file(file) ? Profile(open_store(file, file, threads))
                                 : Profile(load_json(file, -1));
}

// A pipe cannot be looked into without taking what it holds: its first bytes are read, and handed
// on in front of the rest.
Profile load_standard_input(std::size_t threads) {
  const std::string name = source_name("-");
  if (is_regular(STDIN_FILENO)) {
    // Opened anew by its name among the process's descriptors, to be mapped.
    return file_starts_store(STDIN_FILENO) ? Profile(open_store("/dev/stdin", name, threads))
                                           : Profile(load_json("-", STDIN_FILENO));
  }
  std::string head = read_head(STDIN_FILENO, kStoreHead);
  if (store::starts_store(head)) {
    const MemoryFile copy(head, STDIN_FILENO);
    return Profile(open_store(copy.path(), name, threads));
  }
  const Replayed replayed(std::move(head), STDIN_FILENO);
  return Profile(load_json("-", replayed.descriptor()));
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

bool starts_store_file(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  const bool store = is_regular(descriptor) && file_starts_store(descriptor);
  ::close(descriptor);
  return store;
}

Profile load(const std::string& file, std::size_t threads) {
  return file == "-" ? load_standard_input(threads) : load_file(file, threads);
}

}  // namespace norv_profile::cli
