// The texts that name step kinds and exchange activity kinds in profile files and on the command
// line: "exchange", "compute", "synchronization", "idle"; "send", "receive", "partner_busy".
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <norv_package/profile.hpp>

namespace norv_profile::io {

// Every step kind's name, in the order of the kinds' values.
[[nodiscard]] std::span<const std::string_view> step_kind_names();

[[nodiscard]] std::string_view step_kind_name(norv_package::ProfileStepKind kind);
[[nodiscard]] std::string_view activity_kind_name(norv_package::ProfileExchangeActivityKind kind);

// Empty when `name` is not one of the texts above; the match is exact and case-sensitive.
[[nodiscard]] std::optional<norv_package::ProfileStepKind> step_kind_from_name(
    std::string_view name);
[[nodiscard]] std::optional<norv_package::ProfileExchangeActivityKind> activity_kind_from_name(
    std::string_view name);

}  // namespace norv_profile::io
