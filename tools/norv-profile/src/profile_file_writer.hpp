// Writing a profile tile by tile in either format: a JSON file or a store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <norv_package/profile.hpp>
#include <norv_profile/io/write.hpp>
#include <norv_profile/store/store.hpp>

#include "output_file.hpp"

namespace norv_profile::cli {

enum class FileFormat : std::uint8_t { Json, Store };

// "json" or "store", the names --to accepts.
[[nodiscard]] FileFormat file_format_from_name(std::string_view name);

/* The format to write `file` in: `to` ("json", "store") when given, else what the file's
 * extension names (.json, .store), else `otherwise`. A `to` that contradicts the extension is a
 * usage error: a store named .json (or the reverse) would mislead whoever opens it next. */
[[nodiscard]] FileFormat output_format(const std::string& file, const std::string& to,
                                       FileFormat otherwise);

// Gives up with status 2 and the writer's message on any failure, leaving the file as it was
// (see OutputFile). Holds one tile at a time (a store: one row group), whatever the profile's
// size.
class ProfileFileWriter {
 public:
  ProfileFileWriter(const std::string& file, FileFormat format, std::uint64_t clock_hz);

  void add(const norv_package::TileProfile& tile);
  void finish();

 private:
  template <typename Error>
  void give_up_on(std::optional<Error> error) const;

  OutputFile output_;
  std::variant<io::ProfileWriter, store::StoreWriter> writer_;
};

}  // namespace norv_profile::cli
