// Reading a profile file straight into the records, with no document tree in between. A file is
// either read whole or refused with one message that names the file and the place in it; nothing
// partial escapes. A large file is read by as many threads as the machine has, each parsing whole
// tiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <norv_package/profile.hpp>

namespace norv_profile::io {

inline constexpr std::string_view kFormatName = "norv-profile";
inline constexpr std::uint32_t kFormatVersion = 1;

// "SOURCE: PATH: what is wrong", e.g. "run.json: tiles[3].samples[17].end_cycle: expected an
// integer from 0 to 4294967295, found -1"; the path is left out where the whole file is at fault.
struct ReadError {
  std::string message;
};

// Called now and then while a file loads, with the bytes parsed so far and the file's size; always
// on the thread that asked for the file.
using ReadProgress = std::function<void(std::uint64_t done_bytes, std::uint64_t total_bytes)>;

[[nodiscard]] std::variant<norv_package::ProfileReport, ReadError> read_profile(
    const std::filesystem::path& file, const ReadProgress& progress = {});

// Reads a profile from an open descriptor to its end, for input that cannot be named by a path,
// such as standard input; `source` names it in messages. The descriptor stays open.
[[nodiscard]] std::variant<norv_package::ProfileReport, ReadError> read_profile_stream(
    int descriptor, std::string_view source, const ReadProgress& progress = {});

// Reads a profile held in memory; `source` names it in messages.
[[nodiscard]] std::variant<norv_package::ProfileReport, ReadError> parse_profile(
    std::string_view json, std::string_view source);

}  // namespace norv_profile::io
