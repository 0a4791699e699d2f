// A file mapped read-only into memory, whole, its pages read in and handed back a range at a time.
// Private to the store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

namespace norv_profile::store::detail {

class Mapping {
 public:
  // The system's reason when the file cannot be opened or mapped.
  [[nodiscard]] static std::variant<Mapping, std::string> open(const std::filesystem::path& file);

  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, size_}; }

  /* Maps the pages of `range` (of bytes()) in before they are read, in one call rather than a
   * fault every few pages; a system that cannot leaves them to be faulted in as they are read. */
  void read_ahead(std::span<const std::byte> range) const;

  /* Hands the pages wholly inside `range` back to the system: the process no longer holds them,
   * and reading them again maps them again from the file (from the system's cache while it keeps
   * them). Nothing is lost, since nothing is ever written to the mapping. */
  void release(std::span<const std::byte> range) const;

 private:
  Mapping(const std::byte* data, std::size_t size) : data_(data), size_(size) {}

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace norv_profile::store::detail
