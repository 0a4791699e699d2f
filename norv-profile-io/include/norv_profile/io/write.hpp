// Writing the records as a profile file: one sample per line, fields that are empty or zero left
// out, the step kind always written. A profile can be written whole, or tile by tile so that no
// more than one tile need be held at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <norv_package/profile.hpp>

namespace norv_profile::io {

struct WriteError {
  std::string message;  // "FILE: reason"
};

/*
 * A profile written tile by tile: the head goes out when the writer is made, each tile when it is
 * added, the end of the document at finish(). The bytes are exactly those write_profile writes for
 * the same records.
 *
 * The first fault is kept: a later add() writes nothing and gives it again, as finish() does. A
 * text that is not UTF-8 is a fault, named as write_profile names it ("tiles[1].samples[7].
 * step.kernel: not UTF-8 from byte 3"). Writing to a file, the messages start with the file's
 * name, and a file that cannot be written whole is a fault too; a regular file that was not
 * finished, at fault or dropped before finish(), is removed, so that no half profile is left
 * behind. Writing to a stream, the message is the reason alone, and the stream's state is its
 * owner's to check: the text is written up to the fault.
 */
class ProfileWriter {
 public:
  // The reason is that of the system when the file cannot be created.
  [[nodiscard]] static std::variant<ProfileWriter, WriteError> create(
      const std::filesystem::path& file, std::uint64_t clock_hz);

  ProfileWriter(std::ostream& out, std::uint64_t clock_hz);

  ProfileWriter(ProfileWriter&&) noexcept;
  ProfileWriter& operator=(ProfileWriter&&) noexcept;
  ProfileWriter(const ProfileWriter&) = delete;
  ProfileWriter& operator=(const ProfileWriter&) = delete;
  ~ProfileWriter();

  // Empty while nothing is at fault.
  std::optional<WriteError> add(const norv_package::TileProfile& tile);

  // Ends the document and flushes it, closing a file; empty on success. Called once; nothing can
  // be added afterwards.
  [[nodiscard]] std::optional<WriteError> finish();

 private:
  struct State;
  explicit ProfileWriter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// The records' texts must be UTF-8, as JSON's are: a text that is not throws std::invalid_argument
// naming its field ("tiles[1].samples[7].step.kernel: not UTF-8 from byte 3"), the document being
// written only in part.
void write_profile(std::ostream& out, const norv_package::ProfileReport& report);

// Empty on success; a file that cannot be written whole, or records that cannot be written as
// JSON, give their reason.
[[nodiscard]] std::optional<WriteError> write_profile(const std::filesystem::path& file,
                                                      const norv_package::ProfileReport& report);

}  // namespace norv_profile::io
