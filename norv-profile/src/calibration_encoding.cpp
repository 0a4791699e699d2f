// The byte form of a calibration's partial state (docs/partial-states.md).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <norv_profile/calibration.hpp>

#include "common/byte_io.hpp"

namespace norv_profile {
namespace {

// A transfer that rewrites line endings changes these bytes, so the reader then refuses with "no
// magic number".
constexpr detail::Magic kMagic = {'N', 'P', 'C', 'P', '\r', '\n', '\x1a', '\n'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kHasClock = 1;
constexpr std::uint32_t kClocksDiffer = 2;

}  // namespace

std::string encode(const CalibrationPartial& state) {
  detail::ByteOutput out(kMagic, kVersion);
  // The flag tells an absent clock, written as 0 below, from a clock that is present; a known
  // clock with differing clocks gives 1 | 2 = 3.
  out.number((state.clock_hz ? kHasClock : 0) | (state.clocks_differ ? kClocksDiffer : 0));
  out.number(state.clock_hz.value_or(0));
  // number() writes as many bytes as its argument's type holds, so the casts pin the widths that
  // the decoder reads back.
  out.number(static_cast<std::uint64_t>(state.counts.size()));
  // Keys must already ascend strictly and hold nonzero counts: nothing is sorted or checked here,
  // and the decoder refuses other input.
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

// Reads the fields in the order encode writes them and throws std::invalid_argument at the first
// broken rule, so no partly filled state gets out.
CalibrationPartial decode_calibration_partial(std::string_view bytes) {
  detail::ByteInput in(bytes, kMagic, kVersion, "calibration partial state");
  const auto flags = in.number<std::uint32_t>("the flags");
  if ((flags & ~(kHasClock | kClocksDiffer)) != 0) {
    in.refuse("unknown flags");
  }
  CalibrationPartial state;
  state.clocks_differ = (flags & kClocksDiffer) != 0;
  const auto clock_hz = in.number<std::uint64_t>("the clock");
  // The smallest key: an empty kernel, no dimension, one count.
  constexpr std::size_t kKeyBytes = 4 + 4 + 8 + 12;
  // A key takes at least 28 bytes, so 100 bytes left admit at most 3 keys; this bounds the reserve
  // below.
  const std::uint64_t keys = in.count(kKeyBytes, "the keys");
  if ((flags & kHasClock) != 0) {
    state.clock_hz = clock_hz;
  } else if (clock_hz != 0 || state.clocks_differ || keys != 0) {
    in.refuse("a state without a profile holds something");
  }
  state.counts.reserve(keys);
  for (std::uint64_t index = 0; index < keys; ++index) {
    CalibrationCounts key;
    key.key.kernel = in.text("a kernel");
    // This number is not checked against the bytes left, but nothing is reserved for it: a number
    // too large ends in a refusal by text().
    const auto dimensions = in.number<std::uint32_t>("a key's dimensions");
    for (std::uint32_t dimension = 0; dimension < dimensions; ++dimension) {
      std::string name = in.text("a dimension's name");
      std::string value = in.text("a dimension's value");
      // Strict order also refuses duplicates, and it makes end() the right hint for the insertion.
      if (!key.key.dimensions.empty() && name <= key.key.dimensions.rbegin()->first) {
        in.refuse("dimensions out of order");
      }
      key.key.dimensions.emplace_hint(key.key.dimensions.end(), std::move(name), std::move(value));
    }
    // One count takes 12 bytes, 4 for the cycles and 8 for the number of samples.
    const std::uint64_t runs = in.count(12, "a key's counts");
    if (runs == 0) {
      in.refuse("a key without counts");
    }
    key.cycle_counts.reserve(runs);
    std::uint64_t samples = 0;
    for (std::uint64_t run = 0; run < runs; ++run) {
      const auto cycles = in.number<std::uint32_t>("a count");
      const auto count = in.number<std::uint64_t>("a count");
      if (count == 0 || (!key.cycle_counts.empty() && cycles <= key.cycle_counts.back().first)) {
        in.refuse("counts out of order or zero");
      }
      // Tested before the addition, which would wrap; the sum itself is not kept.
      if (count > std::numeric_limits<std::uint64_t>::max() - samples) {
        in.refuse("counts overflow");
      }
      samples += count;
      key.cycle_counts.emplace_back(cycles, count);
    }
    if (!state.counts.empty() && !(state.counts.back().key < key.key)) {
      in.refuse("keys out of order");
    }
    state.counts.push_back(std::move(key));
  }
  if (in.left() != 0) {
    in.refuse("bytes after the last key");
  }
  return state;
}

}  // namespace norv_profile
