/*
 * Compares exchange_role_cycles with a count made cycle by cycle, over 256 random events. Each
 * round draws an event length and up to 40 activities, tests which kinds run in each cycle and
 * requires equal totals.
 */
#include <cstdint>
#include <random>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/exchange.hpp>

#include "scenarios.hpp"

namespace norv_profile::tests {

void randomized_exchange_role_accounting_tracks_simultaneous_intervals() {
  // The seed is fixed, so a failing round comes back on the next run with the same library.
  std::mt19937_64 random(7311703295283653733ULL);
  for (int iteration = 0; iteration < 256; ++iteration) {
    const auto event_cycles = std::uniform_int_distribution<std::uint32_t>(1, 200)(random);
    const auto count = std::uniform_int_distribution<std::size_t>(0, 40)(random);
    std::vector<ProfileExchangeActivity> activities;
    for (std::size_t i = 0; i < count; ++i) {
      // A start of at most event_cycles - 1 keeps the range for the end, start + 1 to
      // event_cycles, from being empty; each activity lasts at least one cycle.
      const auto start = std::uniform_int_distribution<std::uint32_t>(0, event_cycles - 1)(random);
      const auto kind = std::uniform_int_distribution<int>(0, 2)(random);
      const auto end =
          std::uniform_int_distribution<std::uint32_t>(start + 1, event_cycles)(random);
      activities.push_back({static_cast<ProfileExchangeActivityKind>(kind), start, end});
    }

    ExchangeRoleCycles expected;
    for (std::uint32_t cycle = 0; cycle < event_cycles; ++cycle) {
      const auto running = [&](ProfileExchangeActivityKind kind) {
        // Overlapping activities of one kind count a cycle once, so the first match is enough.
        for (const auto& activity : activities) {
          if (activity.kind == kind && activity.start_cycle <= cycle &&
              cycle < activity.end_cycle) {
            return true;
          }
        }
        return false;
      };
      const bool sending = running(ProfileExchangeActivityKind::Send);
      const bool receiving = running(ProfileExchangeActivityKind::Receive);
      const bool busy = running(ProfileExchangeActivityKind::PartnerBusy);
      expected.send += sending ? 1 : 0;
      expected.receive += receiving ? 1 : 0;
      expected.simultaneous += sending && receiving ? 1 : 0;
      expected.partner_busy += busy ? 1 : 0;
      expected.idle += !sending && !receiving && !busy ? 1 : 0;
    }

    const ExchangeRoleCycles actual = exchange_role_cycles(activities, event_cycles);
    REQUIRE(actual == expected);
  }
}

}  // namespace norv_profile::tests
