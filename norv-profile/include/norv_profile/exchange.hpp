// Exchange role accounting: how the cycles of one exchange event split into sending, receiving,
// both at once, waiting for a busy partner and idling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <norv_profile/columns.hpp>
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

// The role cycles of one exchange sample that has activities.
struct ExchangeSampleCycles {
  std::size_t sample_index;  // position in the tile's samples
  std::uint32_t phase;
  std::uint32_t epoch;
  std::string operation;
  std::uint32_t event_cycles;
  ExchangeRoleCycles cycles;

  friend bool operator==(const ExchangeSampleCycles&, const ExchangeSampleCycles&) = default;
};

// The exchange samples of one tile that have activities, in the tile's order, and their event
// cycles and role cycles added up. The totals overlap as those of one sample do.
struct TileExchangeCycles {
  std::uint32_t physical_tile;
  std::vector<ExchangeSampleCycles> samples;
  std::uint64_t event_cycles;
  ExchangeRoleCycles total;

  friend bool operator==(const TileExchangeCycles&, const TileExchangeCycles&) = default;
};

// Exchange role cycles of every exchange sample that has activities, per tile: the tiles in
// `tiles` (all of them when it is empty) in profile order, leaving out those without such a
// sample. An exchange sample without activities has nothing to split and is left out as well.
[[nodiscard]] std::vector<TileExchangeCycles> tile_exchange_cycles(
    const ProfileReport& report, const std::set<std::uint32_t>& tiles);

// The same answer read from columns in place, without rebuilding the records: equal to
// `tile_exchange_cycles(to_records(columns), tiles)`.
[[nodiscard]] std::vector<TileExchangeCycles> tile_exchange_cycles(
    const ProfileColumns& columns, const std::set<std::uint32_t>& tiles);

}  // namespace norv_profile
