// How the reader refuses a document: the failure it throws while reading, the texts that say what
// was found instead of what was wanted, and the one message that leaves the reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include <norv_profile/io/read.hpp>

namespace norv_profile::io::detail {

// Thrown inside the reader only and caught by its entry points, so that no partly filled report
// ever leaves them. `path` is empty where the whole document is at fault. It is written on the way
// out: each object and array the failure leaves through puts its key or index in front, giving
// "tiles[3].samples[17].end_cycle".
struct Failure {
  std::string path;
  std::string message;
  // Raised within an array of samples, metadata or activities (see ArrayCheck).
  bool within_checked_array = false;

  void prepend_key(std::string_view key) { prepend(std::string(key)); }

  void prepend_index(std::size_t index) {
    std::string text = "[";
    text += std::to_string(index);
    text += ']';
    prepend(std::move(text));
  }

 private:
  // A level is joined to a key after it with a dot, to an index after it directly.
  void prepend(std::string level) {
    if (!path.empty() && path.front() != '[') {
      level += '.';
    }
    level += path;
    path = std::move(level);
  }
};

[[nodiscard]] std::string json_error_text(simdjson::error_code error);

// The type peeked from a value's first byte, unless that byte starts no valid JSON value (the
// peek reads "f" as false and "n" as null).
[[nodiscard]] std::string found_text(simdjson::ondemand::json_type type, std::string_view token);

// A key as written, cut at its closing quote, for messages only.
[[nodiscard]] std::string key_text(const simdjson::ondemand::raw_json_string& key);

// "SOURCE: PATH: message", or "SOURCE: message" where the path is empty.
[[nodiscard]] ReadError read_error(std::string_view source, std::string_view path,
                                   std::string_view message);

}  // namespace norv_profile::io::detail
