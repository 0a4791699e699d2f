// Reading a profile file straight into the records, with no document tree in between. A file is
// either read whole or refused with one message that names the file and the place in it; nothing
// partial escapes. A large file is read by as many threads as the machine has, each parsing whole
// tiles. A file of any size can also be read tile by tile, holding one tile at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// Everything of a profile but its tiles.
struct ProfileHead {
  std::uint64_t clock_hz = 0;
};

// Where read_profile_tiles hands what it reads: the head once, first, then each tile in the
// file's order, both on the thread that asked for the file. An exception thrown by either passes
// out of read_profile_tiles.
struct TileSink {
  std::function<void(const ProfileHead& head)> on_head;
  std::function<void(norv_package::TileProfile&& tile)> on_tile;
};

/*
 * Reads a profile file tile by tile: the memory it takes does not grow with the file, the pages of
 * the file already read being handed back and no more than a few tiles held at a time (read ahead
 * by helper threads, twice as many as the helpers, and the one being handed over). The checks and
 * the messages are those of read_profile, which would give the same records or the same message;
 * a file above the 4 GiB that read_profile parses whole is read all the same, its tiles each being
 * far smaller (at fault, it gets read_profile's message that it is too large).
 *
 * Empty on success. A fault may be found after the head and some tiles were handed over: the
 * message still comes back, and what was handed over must then be thrown away, as read_profile
 * would have given no records at all. The file is gone over twice: once to find its tiles and the
 * head around them, which may lie on both sides of them, and once to read them. Both members of
 * `sink` must be set.
 */
[[nodiscard]] std::optional<ReadError> read_profile_tiles(const std::filesystem::path& file,
                                                          const TileSink& sink,
                                                          const ReadProgress& progress = {});

// Reads a profile from an open descriptor to its end, for input that cannot be named by a path,
// such as standard input; `source` names it in messages. The descriptor stays open.
[[nodiscard]] std::variant<norv_package::ProfileReport, ReadError> read_profile_stream(
    int descriptor, std::string_view source, const ReadProgress& progress = {});

// Reads a profile held in memory; `source` names it in messages.
[[nodiscard]] std::variant<norv_package::ProfileReport, ReadError> parse_profile(
    std::string_view json, std::string_view source);

}  // namespace norv_profile::io
