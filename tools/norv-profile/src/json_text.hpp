// JSON text written straight into a buffer that drains to a sink when full: for documents too
// large to build in memory, written value by value without iostreams.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

namespace norv_profile::cli {

class JsonText {
 public:
  // Receives the text in order, a full buffer at a time, and what is left at flush().
  using Sink = std::function<void(std::string_view)>;

  explicit JsonText(Sink sink, std::size_t capacity = std::size_t{1} << 20);

  // Text that is already JSON. The short pieces a document is made of are copied inline: a call
  // per piece is what a writer of small values spends its time on.
  void raw(std::string_view text) {
    if (capacity_ - used_ >= text.size()) {
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      raw_in_parts(text);
    }
  }
  void raw(char c) {
    *reserve(1) = c;
    ++used_;
  }
  void number(std::uint64_t value) {
    constexpr std::size_t kDigits = std::numeric_limits<std::uint64_t>::digits10 + 1;
    char* const at = reserve(kDigits);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kDigits, value).ptr - at);
  }
  // `units` / 10^decimals as a decimal, the fraction's trailing zeros left out; `decimals` at
  // most 18.
  void fixed(std::uint64_t units, unsigned decimals);
  // `text` quoted and escaped. Control characters, quotes and backslashes are escaped, UTF-8
  // passes through as it is; a byte that does not belong to a well-formed UTF-8 sequence becomes
  // U+FFFD, so that the document stays valid JSON whatever the profile's texts hold.
  void string(std::string_view text);

  // Hands everything written so far to the sink.
  void flush();

 private:
  // Room for `size` more bytes, draining the buffer if needed; `size` is at most the capacity.
  char* reserve(std::size_t size) {
    if (capacity_ - used_ < size) {
      flush();
    }
    return buffer_.get() + used_;
  }
  void raw_in_parts(std::string_view text);
  void escaped(std::string_view text);

  Sink sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// Converts cycles of a clock to microseconds as fixed-point units of 10^-decimals() µs, rounded
// down: the fewest decimals that keep one cycle at least one unit long, so that distinct cycles
// stay distinct and, rounding being monotonic, intervals nested in cycles stay nested.
class Microseconds {
 public:
  // `clock_hz` above 0.
  explicit Microseconds(std::uint64_t clock_hz);

  [[nodiscard]] unsigned decimals() const { return decimals_; }
  [[nodiscard]] std::uint64_t units(std::uint64_t cycles) const;

 private:
  std::uint64_t clock_hz_;
  unsigned decimals_ = 0;
  std::uint64_t scale_ = 1;  // 10^(6 + decimals)
  // scale / clock_hz as a whole part and a remainder, so that most conversions need no 128-bit
  // division.
  std::uint64_t whole_;
  std::uint64_t remainder_;
};

}  // namespace norv_profile::cli
