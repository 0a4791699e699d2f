// A file mapped read-only into memory, whole. Private to the store.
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

 private:
  Mapping(const std::byte* data, std::size_t size) : data_(data), size_(size) {}

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace norv_profile::store::detail
