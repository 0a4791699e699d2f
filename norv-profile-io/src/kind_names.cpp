/*
 * Translates step and activity kinds to their names and back through two constant tables. A kind's
 * numeric value is its position in the table, so both directions depend on the tables keeping the
 * order of the enumerators. The lookups neither allocate nor fail: a value outside a table is
 * named "unknown", and a name outside it gives an empty optional.
 */
#include <norv_profile/io/kind_names.hpp>

#include <array>
#include <cstddef>
#include <utility>

namespace norv_profile::io {
namespace {

using norv_package::ProfileExchangeActivityKind;
using norv_package::ProfileStepKind;

// Indexed by the enumerators' values, which the records pin.
constexpr std::array<std::string_view, 4> kStepKindNames = {"exchange", "compute",
                                                            "synchronization", "idle"};
constexpr std::array<std::string_view, 3> kActivityKindNames = {"send", "receive", "partner_busy"};

template <typename Kind, std::size_t N>
std::optional<Kind> find_kind(const std::array<std::string_view, N>& names, std::string_view name) {
  // Compares exactly, case included, and turns the position into the kind: "compute" matches at 1
  // and becomes the step kind of value 1.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      return static_cast<Kind>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> step_kind_names() {
  return kStepKindNames;
}

std::string_view step_kind_name(ProfileStepKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // "unknown" is in neither table, so it does not convert back to a kind.
  return index < kStepKindNames.size() ? kStepKindNames[index] : std::string_view("unknown");
}

std::string_view activity_kind_name(ProfileExchangeActivityKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kActivityKindNames.size() ? kActivityKindNames[index]
                                           : std::string_view("unknown");
}

std::optional<ProfileStepKind> step_kind_from_name(std::string_view name) {
  return find_kind<ProfileStepKind>(kStepKindNames, name);
}

std::optional<ProfileExchangeActivityKind> activity_kind_from_name(std::string_view name) {
  return find_kind<ProfileExchangeActivityKind>(kActivityKindNames, name);
}

}  // namespace norv_profile::io
