#include "descriptor_input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace norv_profile::io::detail {
namespace {

// Bytes read, 0 at the end, or -1 with errno set; never interrupted.
::ssize_t read_some(int descriptor, char* into, std::size_t size) {
  ::ssize_t count = 0;
  do {
    count = ::read(descriptor, into, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

}  // namespace

std::variant<PaddedInput, std::string> read_to_end(int descriptor, std::size_t padding) {
  // Input from a file is read at its size; from a pipe, the buffer doubles as
  // the input comes.
  std::size_t expected = std::size_t{1} << 16;
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    expected = static_cast<std::size_t>(status.st_size);
  }
  PaddedInput input;
  // Resizing fills with zeros and only the input is ever written, so whatever
  // lies behind the input is zeroed padding.
  input.bytes.resize(expected + padding);
  while (true) {
    // Where the buffer is full, a small read tells whether more comes before it
    // grows, so that input of the size expected is not copied into a buffer
    // twice as large only to find its end.
    std::array<char, 4096> probe{};
    const std::size_t room = input.bytes.size() - padding - input.size;
    const ::ssize_t count = room > 0 ? read_some(descriptor, input.bytes.data() + input.size, room)
                                     : read_some(descriptor, probe.data(), probe.size());
    if (count == 0) {
      return input;
    }
    if (count < 0) {
      return std::generic_category().message(errno);
    }
    if (room == 0) {
      input.bytes.resize(std::max(input.bytes.size() * 2, input.size + padding + probe.size()));
      std::memcpy(input.bytes.data() + input.size, probe.data(), static_cast<std::size_t>(count));
    }
    input.size += static_cast<std::size_t>(count);
  }
}

}  // namespace norv_profile::io::detail
