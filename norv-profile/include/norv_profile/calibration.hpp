// Kernel calibration: per-kernel, per-metadata statistics of the cycles of one kernel invocation,
// merged over several profiles of one build.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

/* The same again in parts on up to `threads` threads (0 counts as 1): `parts[i]` are ranges of
 * the tiles of `profiles[i]`, each measured on its own, the parts' measures then merged. Equal to
 * the calibration of the whole profiles when each profile's parts cover its tiles once. Throws
 * std::invalid_argument, before reading the columns, when there is not one list of parts per
 * profile or a part is not a range of the profile's tiles. */
[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const ProfileColumns> profiles, std::span<const std::vector<TileRange>> parts,
    std::string_view target, std::string_view build_id, std::size_t threads);

// How many invocations of one key took each number of cycles.
struct CalibrationCounts {
  CalibrationKey key;
  std::vector<std::pair<std::uint32_t, std::uint64_t>>
      cycle_counts;  // ascending cycles, counts > 0

  friend bool operator==(const CalibrationCounts&, const CalibrationCounts&) = default;
};

/* The exact state of a calibration part-way, from some profiles or some of their tiles: what
 * `finish` needs to give the database `calibrate_profiles` gives of all of them. States merge in
 * any order and grouping into the same state, so the parts can be measured anywhere and merged
 * in a tree. */
struct CalibrationPartial {
  std::optional<std::uint64_t> clock_hz;  // unset until a profile is in
  bool clocks_differ = false;
  std::vector<CalibrationCounts> counts;  // ascending by key, keys unique

  friend bool operator==(const CalibrationPartial&, const CalibrationPartial&) = default;
};

// The state of one profile, or of the tiles `tiles` of one profile read in place.
[[nodiscard]] CalibrationPartial calibration_partial(const norv_package::ProfileReport& profile);
[[nodiscard]] CalibrationPartial calibration_partial(const ProfileColumns& profile,
                                                     TileRange tiles);

// Takes `part` into `into`.
void merge(CalibrationPartial& into, const CalibrationPartial& part);

// The database of the profiles merged into `state`: equal to `calibrate_profiles` over them.
[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> finish(
    const CalibrationPartial& state, std::string_view target, std::string_view build_id);

/* The state as bytes that cross process boundaries (docs/partial-states.md): versioned, with
 * lengths and a checksum. Decoding checks everything the state promises and throws
 * std::invalid_argument, naming what is wrong, for bytes that are not such a state. */
[[nodiscard]] std::string encode(const CalibrationPartial& state);
[[nodiscard]] CalibrationPartial decode_calibration_partial(std::string_view bytes);

}  // namespace norv_profile
