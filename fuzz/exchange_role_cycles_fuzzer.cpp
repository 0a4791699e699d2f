// Decodes an event length and its activities, runs exchange_role_cycles and checks identities
// that hold for any input, the answer on rearranged inputs and, for short events, a count cycle
// by cycle.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include <norv_profile/exchange.hpp>

#include "check.hpp"
#include "input_format.hpp"
#include "model.hpp"

namespace norv_profile::fuzz {
namespace {

// The model costs event length times activities; this bounds that product.
constexpr std::uint64_t kModelWork = 200000;

void check_identities(const ExchangeRoleCycles& cycles, std::uint64_t event_cycles) {
  expect(cycles.send <= event_cycles && cycles.receive <= event_cycles &&
             cycles.partner_busy <= event_cycles && cycles.idle <= event_cycles,
         "each total is at most the event length");
  expect(cycles.simultaneous <= std::min(cycles.send, cycles.receive),
         "simultaneous is at most send and at most receive");
  // Send and receive together cover send + receive - simultaneous cycles, partner-busy may
  // overlap them, and idle is what none covers.
  const std::uint64_t sending_or_receiving = cycles.send + cycles.receive - cycles.simultaneous;
  expect(sending_or_receiving <= event_cycles - cycles.idle &&
             cycles.partner_busy <= event_cycles - cycles.idle,
         "idle leaves room for every busy role");
}

std::vector<ProfileExchangeActivity> with_kind(std::vector<ProfileExchangeActivity> list,
                                               ProfileExchangeActivityKind kind) {
  for (ProfileExchangeActivity& activity : list) {
    activity.kind = kind;
  }
  return list;
}

}  // namespace
}  // namespace norv_profile::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv_profile;
  using Kind = ProfileExchangeActivityKind;
  fuzz::ByteSource in(std::span(data, size));
  const std::uint64_t event_cycles = fuzz::extent(in);
  const std::vector<ProfileExchangeActivity> activities = fuzz::activities(in);

  const ExchangeRoleCycles cycles = exchange_role_cycles(activities, event_cycles);
  fuzz::check_identities(cycles, event_cycles);

  // All activities as one role: its total is the busy time, and with idle it fills the event.
  const ExchangeRoleCycles busy =
      exchange_role_cycles(fuzz::with_kind(activities, Kind::Send), event_cycles);
  fuzz::expect(busy.idle == cycles.idle, "idle does not depend on the roles");
  fuzz::expect(busy.send + busy.idle == event_cycles, "idle plus the busy cycles is the event");

  // Without partner-busy activities, send and receive keep their totals and fill the rest.
  std::vector<ProfileExchangeActivity> transfers;
  std::copy_if(activities.begin(), activities.end(), std::back_inserter(transfers),
               [](const ProfileExchangeActivity& a) { return a.kind != Kind::PartnerBusy; });
  const ExchangeRoleCycles moving = exchange_role_cycles(transfers, event_cycles);
  fuzz::expect(moving.send == cycles.send && moving.receive == cycles.receive &&
                   moving.simultaneous == cycles.simultaneous && moving.partner_busy == 0,
               "partner-busy activities change no other total");
  fuzz::expect(moving.idle + moving.send + moving.receive - moving.simultaneous == event_cycles,
               "send, receive and idle fill the event");

  std::vector<ProfileExchangeActivity> reversed(activities.rbegin(), activities.rend());
  fuzz::expect(exchange_role_cycles(reversed, event_cycles) == cycles,
               "the order of the activities does not matter");

  if (event_cycles <= fuzz::kModelWork &&
      event_cycles * (activities.size() + 1) <= fuzz::kModelWork) {
    fuzz::expect_same(cycles, model::exchange_role_cycles(activities, event_cycles),
                      "cycle-by-cycle count");
  }
  return 0;
}
