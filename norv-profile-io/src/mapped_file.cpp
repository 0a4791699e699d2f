/*
 * Maps a regular file read-only with zero bytes behind it, and drops pages from memory as a reader
 * moves on. Opening returns either the mapping or the reason as text, and the object then owns the
 * whole range until its destructor unmaps it. Releasing keeps a mark of how far pages were
 * dropped, so positions are expected to move forward until release_all resets it.
 */
#include "mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace norv_profile::io::detail {
namespace {

// Closes the descriptor on every way out; the mapping outlives it.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

std::size_t page_size() {
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::variant<MappedFile, std::string> MappedFile::open(const std::filesystem::path& file,
                                                       std::size_t padding, Loading loading) {
  const Descriptor input{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (input.fd < 0) {
    return std::generic_category().message(errno);
  }
  struct stat status {};
  if (::fstat(input.fd, &status) != 0) {
    return std::generic_category().message(errno);
  }
  if (!S_ISREG(status.st_mode)) {
    return std::string("not a regular file");
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  const std::size_t page = page_size();
  // Rounds up to whole pages: 5000 bytes with 64 of padding and pages of 4096 give 8192.
  const std::size_t capacity = (size + padding + page - 1) / page * page;
  // Zero pages first, then the file over their start: the bytes behind the end, in the file's
  // last page and in the pages after it, read as zeros.
  void* base = ::mmap(nullptr, capacity, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    return std::generic_category().message(errno);
  }
  const int populate = loading == Loading::Ahead ? MAP_POPULATE : 0;
  // An empty file skips this step, as mmap refuses a length of zero; the zero pages alone remain.
  if (size > 0 && ::mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | populate, input.fd, 0) ==
                      MAP_FAILED) {
    // Saved first, because munmap may overwrite errno.
    const int error = errno;
    ::munmap(base, capacity);
    return std::generic_category().message(error);
  }
  ::madvise(base, capacity, MADV_SEQUENTIAL);
  return MappedFile(static_cast<char*>(base), size, capacity);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      capacity_(other.capacity_),
      released_(other.released_) {
  // Leaves the source without a mapping, so that its destructor does not unmap the range a second
  // time.
  other.data_ = nullptr;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) {
    ::munmap(data_, capacity_);
  }
}

void MappedFile::release_before(const char* position) {
  const auto offset = static_cast<std::size_t>(position - data_);
  // Rounds down, so the page holding the position stays: offset 10000 with pages of 4096 gives
  // 8192.
  const std::size_t end = offset / page_size() * page_size();
  if (end > released_ && end <= capacity_) {
    ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }
}

void MappedFile::release_all() {
  ::madvise(data_, capacity_, MADV_DONTNEED);
  released_ = 0;
}

}  // namespace norv_profile::io::detail
