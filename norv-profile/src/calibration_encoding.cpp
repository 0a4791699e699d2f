// The byte form of a calibration's partial state (docs/partial-states.md).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <norv_profile/calibration.hpp>

namespace norv_profile {
namespace {

constexpr std::array<char, 8> kMagic = {'N', 'P', 'C', 'P', '\r', '\n', '\x1a', '\n'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kHasClock = 1;
constexpr std::uint32_t kClocksDiffer = 2;
constexpr std::size_t kChecksumBytes = 8;

// FNV-1a over the bytes: damage in transit shows, forgery is not the concern.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const char byte : bytes) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3U;
  }
  return hash;
}

class Output {
 public:
  template <typename Number>
  void number(Number value) {
    for (std::size_t at = 0; at < sizeof(Number); ++at) {
      bytes_.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * at) & 0xff));
    }
  }
  void text(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("a calibration text is too long to encode");
    }
    number(static_cast<std::uint32_t>(text.size()));
    bytes_.append(text);
  }
  void raw(std::string_view bytes) { bytes_.append(bytes); }
  std::string finish() && {
    number(checksum(bytes_));
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
};

[[noreturn]] void refuse(const std::string& why) {
  throw std::invalid_argument("not a calibration partial state: " + why);
}

class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}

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
  std::string text(const char* what) {
    const auto size = number<std::uint32_t>(what);
    need(size, what);
    std::string text(bytes_.substr(position_, size));
    position_ += size;
    return text;
  }
  std::string_view raw(std::size_t size, const char* what) {
    need(size, what);
    const std::string_view bytes = bytes_.substr(position_, size);
    position_ += size;
    return bytes;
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

 private:
  void need(std::size_t size, const char* what) const {
    if (size > left()) {
      refuse(std::string("cut short in ") + what);
    }
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::string encode(const CalibrationPartial& state) {
  Output out;
  out.raw(std::string_view(kMagic.data(), kMagic.size()));
  out.number(kVersion);
  out.number((state.clock_hz ? kHasClock : 0) | (state.clocks_differ ? kClocksDiffer : 0));
  out.number(state.clock_hz.value_or(0));
  out.number(static_cast<std::uint64_t>(state.counts.size()));
  for (const CalibrationCounts& key : state.counts) {
    out.text(key.key.kernel);
    out.number(static_cast<std::uint32_t>(key.key.dimensions.size()));
    for (const auto& [name, value] : key.key.dimensions) {
      out.text(name);
      out.text(value);
    }
    out.number(static_cast<std::uint64_t>(key.cycle_counts.size()));
    for (const auto& [cycles, count] : key.cycle_counts) {
      out.number(cycles);
      out.number(count);
    }
  }
  return std::move(out).finish();
}

CalibrationPartial decode_calibration_partial(std::string_view bytes) {
  if (bytes.size() < kMagic.size() + kChecksumBytes ||
      bytes.substr(0, kMagic.size()) != std::string_view(kMagic.data(), kMagic.size())) {
    refuse("no magic number");
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  Input trailer(bytes.substr(body.size()));
  if (trailer.number<std::uint64_t>("the checksum") != checksum(body)) {
    refuse("the checksum does not match");
  }

  Input in(body.substr(kMagic.size()));
  if (const auto version = in.number<std::uint32_t>("the version"); version != kVersion) {
    refuse("version " + std::to_string(version) + ", this reader knows " +
           std::to_string(kVersion));
  }
  const auto flags = in.number<std::uint32_t>("the flags");
  if ((flags & ~(kHasClock | kClocksDiffer)) != 0) {
    refuse("unknown flags");
  }
  CalibrationPartial state;
  state.clocks_differ = (flags & kClocksDiffer) != 0;
  const auto clock_hz = in.number<std::uint64_t>("the clock");
  // The smallest key: an empty kernel, no dimension, one count.
  constexpr std::size_t kKeyBytes = 4 + 4 + 8 + 12;
  const std::uint64_t keys = in.count(kKeyBytes, "the keys");
  if ((flags & kHasClock) != 0) {
    state.clock_hz = clock_hz;
  } else if (clock_hz != 0 || state.clocks_differ || keys != 0) {
    refuse("a state without a profile holds something");
  }
  state.counts.reserve(keys);
  for (std::uint64_t index = 0; index < keys; ++index) {
    CalibrationCounts key;
    key.key.kernel = in.text("a kernel");
    const auto dimensions = in.number<std::uint32_t>("a key's dimensions");
    for (std::uint32_t dimension = 0; dimension < dimensions; ++dimension) {
      std::string name = in.text("a dimension's name");
      std::string value = in.text("a dimension's value");
      if (!key.key.dimensions.empty() && name <= key.key.dimensions.rbegin()->first) {
        refuse("dimensions out of order");
      }
      key.key.dimensions.emplace_hint(key.key.dimensions.end(), std::move(name), std::move(value));
    }
    const std::uint64_t runs = in.count(12, "a key's counts");
    if (runs == 0) {
      refuse("a key without counts");
    }
    key.cycle_counts.reserve(runs);
    std::uint64_t samples = 0;
    for (std::uint64_t run = 0; run < runs; ++run) {
      const auto cycles = in.number<std::uint32_t>("a count");
      const auto count = in.number<std::uint64_t>("a count");
      if (count == 0 || (!key.cycle_counts.empty() && cycles <= key.cycle_counts.back().first)) {
        refuse("counts out of order or zero");
      }
      if (count > std::numeric_limits<std::uint64_t>::max() - samples) {
        refuse("counts overflow");
      }
      samples += count;
      key.cycle_counts.emplace_back(cycles, count);
    }
    if (!state.counts.empty() && !(state.counts.back().key < key.key)) {
      refuse("keys out of order");
    }
    state.counts.push_back(std::move(key));
  }
  if (in.left() != 0) {
    refuse("bytes after the last key");
  }
  return state;
}

}  // namespace norv_profile
