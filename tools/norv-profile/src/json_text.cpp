#include "json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include <norv_profile/io/json_strings.hpp>

namespace norv_profile::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

JsonText::JsonText(Sink sink, std::size_t capacity)
    : sink_(std::move(sink)),
      // The longest value written in one piece, an escape or a number, must fit.
      buffer_(std::make_unique<char[]>(std::max<std::size_t>(capacity, 64))),
      capacity_(std::max<std::size_t>(capacity, 64)) {}

void JsonText::flush() {
  if (used_ > 0) {
    sink_(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }
}

void JsonText::raw_in_parts(std::string_view text) {
  while (!text.empty()) {
    const std::size_t part = std::min(text.size(), capacity_);
    std::memcpy(reserve(part), text.data(), part);
    used_ += part;
    text.remove_prefix(part);
  }
}

void JsonText::fixed(std::uint64_t units, unsigned decimals) {
  constexpr std::array<std::uint64_t, 19> kPowers = [] {
    std::array<std::uint64_t, 19> powers{};
    std::uint64_t power = 1;
    for (auto& p : powers) {
      p = power;
      power *= 10;
    }
    return powers;
  }();
  const std::uint64_t power = kPowers[decimals];
  number(units / power);
  const std::uint64_t fraction = units % power;
  if (fraction == 0) {
    return;
  }
  // The fraction's digits with their leading zeros are those of power + fraction after its "1";
  // the trailing zeros are cut from the text, which costs no divisions.
  constexpr std::size_t kDigits = std::numeric_limits<std::uint64_t>::digits10 + 2;
  char* const at = reserve(kDigits);
  char* end = std::to_chars(at, at + kDigits, power + fraction).ptr;
  while (end[-1] == '0') {
    --end;
  }
  at[0] = '.';
  used_ += static_cast<std::size_t>(end - at);
}

void JsonText::string(std::string_view text) {
  // Most texts need no escape and go in with one copy.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && io::kJsonEscapes[byte] == 0;
  });
  if (plain && text.size() + 2 <= capacity_) {
    char* const at = reserve(text.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    used_ += text.size() + 2;
    return;
  }
  raw('"');
  escaped(text);
  raw('"');
}

void JsonText::escaped(std::string_view text) {
  std::size_t copied = 0;
  std::size_t i = 0;
  const auto replace = [&](std::string_view by) {
    raw(text.substr(copied, i - copied));
    raw(by);
    copied = ++i;
  };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (io::kJsonEscapes[byte] == 0) {
        ++i;
      } else {
        replace(io::JsonEscape(byte).text());
      }
    } else if (const std::size_t length = io::utf8_sequence_length(text.substr(i)); length > 0) {
      i += length;
    } else {
      replace(kReplacement);
    }
  }
  raw(text.substr(copied));
}

Microseconds::Microseconds(std::uint64_t clock_hz) : clock_hz_(clock_hz) {
  // 10^(6 + decimals) reaching the clock makes a cycle at least one unit; above 10^19 Hz the
  // scale would not fit, and cycles closer than a unit may share one.
  scale_ = 1'000'000;
  while (scale_ < clock_hz_ && scale_ <= std::numeric_limits<std::uint64_t>::max() / 10) {
    scale_ *= 10;
    ++decimals_;
  }
  whole_ = scale_ / clock_hz_;
  remainder_ = scale_ % clock_hz_;
}

std::uint64_t Microseconds::units(std::uint64_t cycles) const {
  std::uint64_t part = 0;
  if (!__builtin_mul_overflow(cycles, remainder_, &part)) {
    return cycles * whole_ + part / clock_hz_;
  }
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>(static_cast<Wide>(cycles) * scale_ / clock_hz_);
}

}  // namespace norv_profile::cli
