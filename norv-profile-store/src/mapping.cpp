/*
 * Maps a regular file read-only and owns the mapping until it is destroyed or moved from. A null
 * pointer with size 0 stands for both an empty file and a moved-from object, and neither has
 * anything to unmap.
 */
#include "mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace norv_profile::store::detail {

std::variant<Mapping, std::string> Mapping::open(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::generic_category().message(errno);
  }
  struct stat status {};
  // Failures are collected here instead of returned at once, so that each path reaches the `close`
  // below. The text is taken from `errno` before `close` can change it.
  std::string failure;
  void* data = nullptr;
  if (::fstat(descriptor, &status) != 0) {
    failure = std::generic_category().message(errno);
  } else if (!S_ISREG(status.st_mode)) {
    failure = "not a regular file";
  } else if (status.st_size > 0) {
    // Opening reads every byte to check it, so the pages are wanted at once.
    data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                  MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
    if (data == MAP_FAILED) {
      failure = std::generic_category().message(errno);
    }
  }
  ::close(descriptor);  // the mapping outlives the descriptor
  if (!failure.empty()) {
    return failure;
  }
  return Mapping(static_cast<const std::byte*>(data), static_cast<std::size_t>(status.st_size));
}

// Emptying the source leaves one owner, so the pages are unmapped once.
Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    this->~Mapping();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Mapping::~Mapping() {
  if (data_ != nullptr) {
    ::munmap(const_cast<std::byte*>(data_), size_);
  }
}

}  // namespace norv_profile::store::detail
