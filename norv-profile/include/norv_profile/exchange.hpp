// Exchange role accounting: how the cycles of one exchange event split into sending, receiving,
// both at once, waiting for a busy partner and idling.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include <norv_profile/records.hpp>

namespace norv_profile {

// Totals overlap: a cycle with a send and a receive counts in send, receive and simultaneous.
// Only idle excludes every other role.
struct ExchangeRoleCycles {
  std::uint64_t send = 0;
  std::uint64_t receive = 0;
  std::uint64_t simultaneous = 0;
  std::uint64_t partner_busy = 0;
  std::uint64_t idle = 0;

  friend bool operator==(const ExchangeRoleCycles&, const ExchangeRoleCycles&) = default;
};

// "ExchangeRoleCycles { send: 6, receive: 4, simultaneous: 2, partner_busy: 0, idle: 2 }"
[[nodiscard]] std::string to_string(const ExchangeRoleCycles& cycles);
std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles);

// Splits cycles 0 to `event_cycles` by the activities running in them. Activities are cut at the
// event's end; empty and inverted ones are ignored. Never fails.
[[nodiscard]] ExchangeRoleCycles exchange_role_cycles(
    std::span<const norv_package::ProfileExchangeActivity> activities, std::uint64_t event_cycles);

}  // namespace norv_profile
