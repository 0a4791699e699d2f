#include "output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <vector>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

std::string reason(int error) {
  return std::generic_category().message(error);
}

/* The temporary file a signal must remove. A signal handler may only do what is safe between any
 * two instructions of the program: it reads the name from this fixed buffer, unlinks it and
 * raises the signal again, which SA_RESETHAND has given back its default action, so that the
 * process ends as it would have and its parent sees the signal. */
std::array<char, PATH_MAX> g_temporary{};
volatile sig_atomic_t g_armed = 0;

constexpr std::array kRemovingSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kRemovingSignals.size()> g_previous{};
std::array<bool, kRemovingSignals.size()> g_installed{};

extern "C" void remove_temporary_and_die(int signal) {
  if (g_armed != 0) {
    ::unlink(g_temporary.data());
  }
  ::raise(signal);
}

void install_handlers() {
  for (std::size_t i = 0; i < kRemovingSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_die;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int other : kRemovingSignals) {
      sigaddset(&action.sa_mask, other);
    }
    g_installed[i] = false;
    if (::sigaction(kRemovingSignals[i], nullptr, &g_previous[i]) != 0) {
      continue;
    }
    // A signal the tool was started ignoring (nohup, a background job) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) {
      continue;
    }
    g_installed[i] = ::sigaction(kRemovingSignals[i], &action, nullptr) == 0;
  }
}

void restore_handlers() {
  for (std::size_t i = 0; i < kRemovingSignals.size(); ++i) {
    if (g_installed[i]) {
      ::sigaction(kRemovingSignals[i], &g_previous[i], nullptr);
      g_installed[i] = false;
    }
  }
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// A stream's buffer writing straight to a descriptor, keeping the reason of the first failure:
// std::ofstream gives no reason, and errno is long overwritten by the time a caller looks.
class OutputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int descriptor) : descriptor_(descriptor), data_(kSize) { reset(); }

  [[nodiscard]] int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (count > epptr() - pptr()) {
      if (!drain()) {
        return 0;
      }
      if (count >= static_cast<std::streamsize>(kSize)) {
        return put_all(bytes, static_cast<std::size_t>(count)) ? count : 0;
      }
    }
    std::memcpy(pptr(), bytes, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  static constexpr std::size_t kSize = std::size_t{1} << 16;

  void reset() { setp(data_.data(), data_.data() + data_.size()); }

  bool drain() {
    const bool written = put_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    reset();
    return written;
  }

  bool put_all(const char* bytes, std::size_t count) {
    while (error_ == 0 && count > 0) {
      const ssize_t written = ::write(descriptor_, bytes, count);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        error_ = written < 0 ? errno : ENOSPC;
        break;
      }
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return error_ == 0;
  }

  int descriptor_;
  std::vector<char> data_;
  int error_ = 0;
};

OutputFile::OutputFile(const std::string& file) : file_(file), target_(file) {
  if (file_ == "-") {
    descriptor_ = STDOUT_FILENO;
  } else {
    mode_t mode = new_file_mode();
    struct stat status {};
    if (::stat(file_.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) {
        usage_error(file_ + ": cannot open for writing: " + reason(EISDIR));
      }
      if (!S_ISREG(status.st_mode)) {
        descriptor_ = ::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (descriptor_ < 0) {
          usage_error(file_ + ": cannot open for writing: " + reason(errno));
        }
      } else {
        mode = status.st_mode & 07777;
        std::error_code ignored;
        const auto real = std::filesystem::canonical(file_, ignored);
        if (!real.empty()) {
          target_ = real.string();
        }
      }
    }
    if (descriptor_ < 0) {
      const std::filesystem::path target(target_);
      const std::filesystem::path directory =
          target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
      const std::string pattern =
          (directory / ("." + target.filename().string())).string() + ".XXXXXX";
      if (pattern.size() >= g_temporary.size()) {
        usage_error(file_ + ": cannot open for writing: " + reason(ENAMETOOLONG));
      }
      if (g_armed != 0) {
        throw std::logic_error("one output file is written at a time");
      }
      // Armed before the file exists, so that no moment is left in which a signal would leave
      // it behind; mkostemp fills in the name where the handler reads it.
      std::memcpy(g_temporary.data(), pattern.c_str(), pattern.size() + 1);
      g_armed = 1;
      install_handlers();
      descriptor_ = ::mkostemp(g_temporary.data(), O_CLOEXEC);
      if (descriptor_ < 0) {
        const int error = errno;
        g_armed = 0;
        restore_handlers();
        usage_error(file_ + ": cannot open for writing: " + reason(error));
      }
      temporary_ = g_temporary.data();
      // mkostemp makes the file for its owner alone; the result gets the permissions the file
      // it replaces had, or those a new file would have.
      ::fchmod(descriptor_, mode);
    }
  }
  buffer_ = std::make_unique<Buffer>(descriptor_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

OutputFile::~OutputFile() {
  if (!committed_) {
    discard();
  }
}

void OutputFile::discard() {
  if (descriptor_ >= 0 && descriptor_ != STDOUT_FILENO) {
    ::close(descriptor_);
  }
  descriptor_ = -1;
  if (!temporary_.empty()) {
    // Removed before the handlers are disarmed: a signal in between finds nothing to remove.
    ::unlink(temporary_.c_str());
    g_armed = 0;
    restore_handlers();
    temporary_.clear();
  }
}

void OutputFile::write(std::string_view bytes) {
  stream_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  give_up_if_failed();
}

void OutputFile::give_up_if_failed() const {
  if (!*stream_) {
    write_failed();
  }
}

void OutputFile::write_failed() const {
  usage_error(file_ + ": write failed: " + reason(buffer_->error() != 0 ? buffer_->error() : EIO));
}

void OutputFile::commit() {
  stream_->flush();
  give_up_if_failed();
  if (descriptor_ == STDOUT_FILENO) {
    committed_ = true;
    return;
  }
  // The data reach the disk before the name does, so that a crash after the rename cannot leave
  // the name on an empty file.
  if ((!temporary_.empty() && ::fsync(descriptor_) != 0) || ::close(descriptor_) != 0) {
    const int error = errno;
    descriptor_ = -1;
    usage_error(file_ + ": write failed: " + reason(error));
  }
  descriptor_ = -1;
  if (temporary_.empty()) {
    committed_ = true;
    return;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    usage_error(file_ + ": cannot replace: " + reason(errno));
  }
  committed_ = true;
  g_armed = 0;
  restore_handlers();
  temporary_.clear();
  // The rename itself made durable; a file system that cannot sync a directory loses nothing.
  const std::string directory = std::filesystem::path(target_).parent_path().string();
  const int directory_descriptor =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_descriptor >= 0) {
    ::fsync(directory_descriptor);
    ::close(directory_descriptor);
  }
}

void write_output_file(const std::string& file, std::string_view text) {
  OutputFile output(file);
  output.write(text);
  output.commit();
}

void refuse_same_file(const std::string& command, const std::string& input,
                      const std::string& output) {
  std::error_code error;
  if (input != "-" && output != "-" && std::filesystem::equivalent(input, output, error)) {
    usage_error(command + ": " + output + " is the input file; write to another file");
  }
}

}  // namespace norv_profile::cli
