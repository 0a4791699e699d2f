// Deliberately simple reference models of the analyses, written straight from their
// rules with node containers, full sorts and no shared code with the library. Tests and fuzz
// targets compare the library against them on small inputs.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::model {

[[nodiscard]] QueryReport query(const ProfileReport& report, const Query& query);

// Counts cycle by cycle: only for short events.
[[nodiscard]] ExchangeRoleCycles exchange_role_cycles(
    std::span<const ProfileExchangeActivity> activities, std::uint64_t event_cycles);

[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id);

// Every step's tiles kept in maps, each figure read straight from its definition.
[[nodiscard]] BalanceReport balance(const ProfileReport& report, const Query& query,
                                    BalanceLimits limits = {});

}  // namespace norv_profile::model
