// The byte forms of partial states (docs/partial-states.md): a magic number and a u32 version
// first, little-endian numbers, texts with a u32 length, an FNV-1a checksum last. Private to the
// library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace norv_profile::detail {

using Magic = std::array<char, 8>;

// FNV-1a over the bytes: damage in transit shows, forgery is not the concern.
[[nodiscard]] inline std::uint64_t byte_checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const char byte : bytes) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3U;
  }
  return hash;
}

class ByteOutput {
 public:
  ByteOutput(const Magic& magic, std::uint32_t version) : bytes_(magic.data(), magic.size()) {
    number(version);
  }

  template <typename Number>
  void number(Number value) {
    for (std::size_t at = 0; at < sizeof(Number); ++at) {
      bytes_.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * at) & 0xff));
    }
  }
  void text(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("a text is too long to encode");
    }
    number(static_cast<std::uint32_t>(text.size()));
    bytes_.append(text);
  }
  // The bytes, sealed with their checksum.
  [[nodiscard]] std::string finish() && {
    number(byte_checksum(bytes_));
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
};

/* Reads what a ByteOutput wrote. Every fault is a std::invalid_argument "not a <what>: <why>";
 * the constructor checks the magic number, the checksum and the version, so the reads that
 * follow meet damage only when it was sealed in. */
class ByteInput {
 public:
  ByteInput(std::string_view bytes, const Magic& magic, std::uint32_t version,
            std::string_view what)
      : what_(what) {
    const std::string_view expected(magic.data(), magic.size());
    if (bytes.size() < magic.size() + kChecksumBytes || bytes.substr(0, magic.size()) != expected) {
      refuse("no magic number");
    }
    const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
    bytes_ = bytes.substr(body.size());
    if (number<std::uint64_t>("the checksum") != byte_checksum(body)) {
      refuse("the checksum does not match");
    }
    bytes_ = body.substr(magic.size());
    position_ = 0;
    if (const auto found = number<std::uint32_t>("the version"); found != version) {
      refuse("version " + std::to_string(found) + ", this reader knows " + std::to_string(version));
    }
  }

  template <typename Number>
  Number number(const char* what) {
    need(sizeof(Number), what);
    std::uint64_t value = 0;
    for (std::size_t at = 0; at < sizeof(Number); ++at) {
      value |= std::uint64_t{static_cast<unsigned char>(bytes_[position_ + at])} << (8 * at);
    }
    position_ += sizeof(Number);
    return static_cast<Number>(value);
  }
  bool flag(const char* what) {
    const auto value = number<std::uint8_t>(what);
    if (value > 1) {
      refuse(std::string(what) + " is neither 0 nor 1");
    }
    return value == 1;
  }
  std::string text(const char* what) {
    const auto size = number<std::uint32_t>(what);
    need(size, what);
    std::string text(bytes_.substr(position_, size));
    position_ += size;
    return text;
  }
  // A count of items of at least `item_bytes` each, checked against what is left before anything
  // is reserved for them.
  std::uint64_t count(std::size_t item_bytes, const char* what) {
    const auto count = number<std::uint64_t>(what);
    if (count > left() / item_bytes) {
      refuse(std::string(what) + " exceeds the bytes");
    }
    return count;
  }
  [[nodiscard]] std::size_t left() const { return bytes_.size() - position_; }

  [[noreturn]] void refuse(const std::string& why) const {
    throw std::invalid_argument("not a " + std::string(what_) + ": " + why);
  }

 private:
  static constexpr std::size_t kChecksumBytes = 8;

  void need(std::size_t size, const char* what) const {
    if (size > left()) {
      refuse(std::string("cut short in ") + what);
    }
  }

  std::string_view what_;
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace norv_profile::detail
