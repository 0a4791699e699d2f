// Writing a profile tile by tile in either format: a JSON file or a store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <norv_package/profile.hpp>
#include <norv_profile/store/store.hpp>

namespace norv_profile::cli {

enum class FileFormat : std::uint8_t { Json, Store };

// "json" or "store", the names --to accepts.
[[nodiscard]] FileFormat file_format_from_name(std::string_view name);

// Gives up with status 2 and the writer's message on any failure; a file not finished is not
// left behind looking whole.
class ProfileFileWriter {
 public:
  ProfileFileWriter(const std::string& file, FileFormat format, std::uint64_t clock_hz);

  void add(const norv_package::TileProfile& tile);
  void finish();

 private:
  std::string file_;
  // A JSON profile is collected and written whole at the end.
  std::variant<norv_package::ProfileReport, store::StoreWriter> writer_;
};

}  // namespace norv_profile::cli
