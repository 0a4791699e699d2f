// A profile file mapped read-only with the zeroed padding behind it that the parser reads past
// the end, and a way to hand back the pages the parser has left behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

namespace norv_profile::io::detail {

// Ahead: every page read in when the file is mapped, which is fastest where the whole file is
// wanted in memory anyway. OnDemand: each page read when first touched, so that a file larger than
// memory can be passed through while the pages behind are handed back.
enum class Loading : bool { Ahead, OnDemand };

class MappedFile {
 public:
  // The reason from the system when the file cannot be opened or mapped.
  [[nodiscard]] static std::variant<MappedFile, std::string> open(const std::filesystem::path& file,
                                                                  std::size_t padding,
                                                                  Loading loading = Loading::Ahead);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  [[nodiscard]] const char* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  // At least size() + padding readable bytes.
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // Drops the whole pages before `position` from memory. The mapping is private and never
  // written, so a page read again later comes back from the file unchanged: this only saves
  // memory, it never changes what the parser sees.
  void release_before(const char* position);

  // Drops every page, for a pass over the file that starts again at its beginning.
  void release_all();

 private:
  MappedFile(char* data, std::size_t size, std::size_t capacity)
      : data_(data), size_(size), capacity_(capacity) {}

  char* data_;
  std::size_t size_;
  std::size_t capacity_;
  std::size_t released_ = 0;
};

}  // namespace norv_profile::io::detail
