// Writing a subcommand's result to the file named by -o.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace norv_profile::cli {

/* Every file the tool writes goes through here, so that the name asked for holds either the
 * whole result or what it held before, never a part: interrupted, failing or killed half-way, the
 * tool leaves the file as it was.
 *
 * A regular file (or a name not yet taken) is written to a temporary file beside it, in the same
 * directory so that the rename is atomic, made with the target's permissions and renamed over it
 * by commit() once flushed to the disk. Dropped before commit(), by a failure or an exception,
 * the temporary file is removed; so it is on SIGINT, SIGTERM and SIGHUP while the file is being
 * written, the process then ending by the signal as it would have. A symbolic link is followed,
 * so that the file it names is replaced and the link kept.
 *
 * "-" is standard output and anything else that is not a regular file (a device such as
 * /dev/null, a pipe) is written in place as it comes: there is nothing to rename, and a failure
 * half-way leaves what was written. A directory is refused.
 *
 * Gives up with status 2 naming the file when it cannot be created or written. One output file
 * is written at a time. */
class OutputFile {
 public:
  explicit OutputFile(const std::string& file);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void write(std::string_view bytes);

  // For writers that take a stream; give_up_if_failed() turns its failure into the tool's.
  [[nodiscard]] std::ostream& stream() { return *stream_; }
  void give_up_if_failed() const;

  // Flushes the output and puts it in place; it is complete.
  void commit();

  [[nodiscard]] const std::string& name() const { return file_; }

 private:
  class Buffer;

  [[noreturn]] void write_failed() const;
  void discard();

  std::string file_;
  std::string target_;     // the file renamed over: file_, or what its symbolic link names
  std::string temporary_;  // empty when written in place
  int descriptor_ = -1;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  bool committed_ = false;
};

// `text` as the whole content of `file`, through an OutputFile.
void write_output_file(const std::string& file, std::string_view text);

// Gives up with status 2 when `output` is the file `input` names ("-" names none): writing over
// the file being read would destroy it half-way, and a mapped store would take the process down.
void refuse_same_file(const std::string& command, const std::string& input,
                      const std::string& output);

}  // namespace norv_profile::cli
