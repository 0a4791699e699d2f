#include "standard_input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <norv_profile/frontend/input_error.hpp>

namespace norv_profile::frontend {
namespace {

[[noreturn]] void unreadable(int error) {
  throw InputError({}, "standard input: " + std::generic_category().message(error));
}

// Reads into `buffer`; the count read, 0 at the end.
std::size_t read_some(int descriptor, char* buffer, std::size_t size) {
  for (;;) {
    const ::ssize_t read = ::read(descriptor, buffer, size);
    if (read >= 0) {
      return static_cast<std::size_t>(read);
    }
    if (errno != EINTR) {
      unreadable(errno);
    }
  }
}

// Writes all of `bytes`; false when the descriptor will take no more.
bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ::ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string read_head(int descriptor, std::size_t size) {
  std::string head(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t read = read_some(descriptor, head.data() + filled, size - filled);
    if (read == 0) {
      break;
    }
    filled += read;
  }
  head.resize(filled);
  return head;
}

Replayed::Replayed(std::string head, int source) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    unreadable(errno);
  }
  read_end_ = ends[0];
  // A failure to read the source ends the feed early: the reader then sees input cut short and
  // says so, which is the failure the user sees either way.
  feeder_ = std::jthread([head = std::move(head), source, write_end = ends[1]] {
    std::array<char, 1 << 16> buffer{};
    bool open = write_all(write_end, head);
    while (open) {
      const ::ssize_t read = ::read(source, buffer.data(), buffer.size());
      if (read < 0 && errno == EINTR) {
        continue;
      }
      if (read <= 0) {
        break;
      }
      open = write_all(write_end, std::string_view(buffer.data(), static_cast<std::size_t>(read)));
    }
    ::close(write_end);
  });
}

Replayed::~Replayed() {
  // Closing first unblocks a feeder still writing to a reader that stopped early.
  ::close(read_end_);
  feeder_.join();
}

MemoryFile::MemoryFile(const std::string& head, int source)
    : descriptor_(::memfd_create("norv-profile standard input", MFD_CLOEXEC)) {
  if (descriptor_ < 0) {
    unreadable(errno);
  }
  try {
    std::array<char, 1 << 16> buffer{};
    bool written = write_all(descriptor_, head);
    for (std::size_t read = 0;
         written && (read = read_some(source, buffer.data(), buffer.size())) > 0;) {
      written = write_all(descriptor_, std::string_view(buffer.data(), read));
    }
    if (!written) {
      unreadable(errno);
    }
  } catch (...) {
    ::close(descriptor_);
    throw;
  }
}

MemoryFile::~MemoryFile() {
  ::close(descriptor_);
}

std::string MemoryFile::path() const {
  return "/proc/self/fd/" + std::to_string(descriptor_);
}

}  // namespace norv_profile::frontend
