#include "mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace norv_profile::store::detail {

std::variant<Mapping, std::string> Mapping::open(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::generic_category().message(errno);
  }
  struct stat status {};
  std::string failure;
  void* data = nullptr;
  if (::fstat(descriptor, &status) != 0) {
    failure = std::generic_category().message(errno);
  } else if (!S_ISREG(status.st_mode)) {
    failure = "not a regular file";
  } else if (status.st_size > 0) {
    data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE,
                  descriptor, 0);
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

namespace {

// The whole pages inside `range`, as madvise takes them: empty when it holds none.
std::pair<void*, std::size_t> pages_inside(std::span<const std::byte> range) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(range.data());
  const auto head = static_cast<std::size_t>((page - first % page) % page);   // to a page's start
  const auto tail = static_cast<std::size_t>((first + range.size()) % page);  // past a page's end
  if (range.size() <= head + tail) {
    return {nullptr, 0};
  }
  // The mapping is the process's own: what madvise does to it changes no byte the views show.
  return {const_cast<std::byte*>(range.data() + head), range.size() - head - tail};
}

}  // namespace

void Mapping::read_ahead(std::span<const std::byte> range) const {
#ifdef MADV_POPULATE_READ
  const auto [start, length] = pages_inside(range);
  if (length != 0) {
    ::madvise(start, length, MADV_POPULATE_READ);  // a hint: older systems refuse it
  }
#else
  static_cast<void>(range);
#endif
}

void Mapping::release(std::span<const std::byte> range) const {
  const auto [start, length] = pages_inside(range);
  if (length != 0) {
    ::madvise(start, length, MADV_DONTNEED);
  }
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
