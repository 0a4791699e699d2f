// Kernel calibration: per-kernel, per-metadata statistics of the cycles of one kernel invocation,
// merged over several profiles of one build.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <norv_profile/columns.hpp>
#include <norv_profile/records.hpp>

namespace norv_profile {

// Ordered by kernel, then by the dimensions as a sequence of (name, value) pairs, byte-wise.
struct CalibrationKey {
  std::string kernel;
  std::map<std::string, std::string> dimensions;

  friend auto operator<=>(const CalibrationKey&, const CalibrationKey&) = default;
};

struct CalibrationMeasurement {
  CalibrationKey key;
  std::uint64_t samples;
  std::uint32_t minimum_cycles;
  std::uint32_t median_cycles;
  std::uint32_t p95_cycles;
  std::uint32_t maximum_cycles;

  friend bool operator==(const CalibrationMeasurement&, const CalibrationMeasurement&) = default;
};

struct CalibrationDatabase {
  std::uint32_t schema_version;
  std::string target;
  std::string build_id;
  std::uint64_t clock_hz;
  std::vector<CalibrationMeasurement> measurements;  // ascending by key, keys unique

  friend bool operator==(const CalibrationDatabase&, const CalibrationDatabase&) = default;
};

// Either "at least one profile is required" or "profile clock frequencies differ".
struct CalibrationError {
  std::string message;

  friend bool operator==(const CalibrationError&, const CalibrationError&) = default;
};

// Merges the compute samples with a kernel of every report into one measurement per key. A
// sample's duration is divided, rounding up, by its first "invocations" entry (a malformed or
// zero count is 1); "reason", "value" and "invocations" are not dimensions.
[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const norv_package::ProfileReport> reports, std::string_view target,
    std::string_view build_id);

// The same from columns read in place: equal to the answer over `to_records` of each profile.
[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const ProfileColumns> profiles, std::string_view target, std::string_view build_id);

}  // namespace norv_profile
