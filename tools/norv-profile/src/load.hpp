// Loading profile files for the subcommands, with a progress line on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include <norv_package/profile.hpp>
#include <norv_profile/store/store.hpp>

namespace norv_profile::cli {

// A profile loaded from either format: a store stays mapped and its columns are analysed in
// place; a JSON file is read into records.
class Profile {
 public:
  explicit Profile(norv_package::ProfileReport records) : loaded_(std::move(records)) {}
  explicit Profile(store::Store store) : loaded_(std::move(store)) {}

  // Null for a JSON file.
  [[nodiscard]] const store::Store* store() const { return std::get_if<store::Store>(&loaded_); }
  // Null for a store.
  [[nodiscard]] const norv_package::ProfileReport* records() const {
    return std::get_if<norv_package::ProfileReport>(&loaded_);
  }
  // The records, those of a store rebuilt from its columns.
  [[nodiscard]] norv_package::ProfileReport take_records() &&;

 private:
  std::variant<norv_package::ProfileReport, store::Store> loaded_;
};

// Whether the file at `path` starts as a store does.
[[nodiscard]] bool starts_store_file(const std::string& path);

// Loads `file` ("-": standard input) in the format its first bytes tell, or gives up with status
// 2 and the reader's message. A store is checked by `threads` threads (0: the machine's). While
// JSON has taken more than a second to load, a progress line is kept on standard error if that is
// a terminal.
[[nodiscard]] Profile load(const std::string& file, std::size_t threads);

// How messages and headings name `file`: "standard input" for "-".
[[nodiscard]] std::string source_name(const std::string& file);

}  // namespace norv_profile::cli
