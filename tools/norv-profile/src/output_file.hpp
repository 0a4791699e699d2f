// Writing a subcommand's result to the file named by -o.
#pragma once

#include <string>
#include <string_view>

namespace norv_profile::cli {

// Gives up with status 2 naming the file when it cannot be written whole.
void write_output_file(const std::string& file, std::string_view text);

// Gives up with status 2 when `output` is the file `input` names ("-" names none): writing over
// the file being read would destroy it half-way, and a mapped store would take the process down.
void refuse_same_file(const std::string& command, const std::string& input,
                      const std::string& output);

/* An output written as it is produced, for results too large to hold: straight to the file, or
 * to standard output for "-" (where, unlike the buffered output of the other commands, a failure
 * half-way leaves what was written). Gives up with status 2 naming the file when it cannot be
 * opened or written; a regular file not finished is removed, so that no half result is left
 * behind (a device such as /dev/null is left as it is). */
class StreamedOutput {
 public:
  explicit StreamedOutput(const std::string& file);
  StreamedOutput(const StreamedOutput&) = delete;
  StreamedOutput& operator=(const StreamedOutput&) = delete;
  ~StreamedOutput();

  void write(std::string_view bytes);
  // Closes the file; the output is complete.
  void finish();

 private:
  void remove_unfinished() const;

  std::string file_;
  int descriptor_ = -1;
  bool regular_ = false;
  bool finished_ = false;
};

}  // namespace norv_profile::cli
