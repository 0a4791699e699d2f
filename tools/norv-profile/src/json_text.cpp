#include "json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

namespace norv_profile::cli {
namespace {

// What a byte of a JSON string needs: 0 to be copied, 1 to start a UTF-8 sequence (checked), or
// the letter of its escape ('u' for \u00XX).
constexpr std::array<char, 256> kByteClass = [] {
  std::array<char, 256> classes{};
  for (std::size_t c = 0; c < 0x20; ++c) {
    classes[c] = 'u';
  }
  classes['"'] = '"';
  classes['\\'] = '\\';
  classes['\b'] = 'b';
  classes['\f'] = 'f';
  classes['\n'] = 'n';
  classes['\r'] = 'r';
  classes['\t'] = 't';
  for (std::size_t c = 0x80; c < classes.size(); ++c) {
    classes[c] = 1;
  }
  return classes;
}();

// The length of the well-formed UTF-8 sequence at the start of `text` (which starts with a byte
// of 0x80 or above), 0 if there is none: Unicode's table of well-formed byte sequences, which
// leaves out overlong forms, surrogates and code points above U+10FFFF.
std::size_t utf8_length(std::string_view text) {
  const auto at = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const auto tail = [&](std::size_t i) { return at(i) >= 0x80 && at(i) <= 0xBF; };
  const unsigned lead = at(0);
  unsigned low = 0x80;
  unsigned high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return 0;
  }
  if (at(1) < low || at(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!tail(i)) {
      return 0;
    }
  }
  return length;
}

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
    return kByteClass[static_cast<unsigned char>(c)] == 0;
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
  constexpr std::string_view kHex = "0123456789abcdef";
  std::size_t copied = 0;
  std::size_t i = 0;
  const auto copy_up_to_here = [&] { raw(text.substr(copied, i - copied)); };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char what = kByteClass[byte];
    if (what == 0) {
      ++i;
    } else if (what == 1) {
      if (const std::size_t length = utf8_length(text.substr(i)); length > 0) {
        i += length;
      } else {
        copy_up_to_here();
        raw(kReplacement);
        copied = ++i;
      }
    } else {
      copy_up_to_here();
      if (what == 'u') {
        const std::array<char, 6> escape = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        raw(std::string_view(escape.data(), escape.size()));
      } else {
        const std::array<char, 2> escape = {'\\', what};
        raw(std::string_view(escape.data(), escape.size()));
      }
      copied = ++i;
    }
  }
  copy_up_to_here();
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
