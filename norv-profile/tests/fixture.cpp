/*
 * Builds one CycleSample for the checks, deriving the step's description from the phase number.
 * The cycles are stored as given, so an end below the start can describe a sample during which the
 * 32-bit counter wrapped.
 */
#include "fixture.hpp"

#include <string>

namespace norv_profile::tests {

norv_package::CycleSample sample(std::uint32_t phase, norv_package::ProfileStepKind kind,
                                 std::string_view kernel, std::uint32_t start, std::uint32_t end) {
  const std::string number = std::to_string(phase);
  return {
      .step =
          {
              .local_index = phase,
              .phase = phase,
              .epoch = 0,
              .operation = "operation " + number,
              .kind = kind,
              .kernel = std::string(kernel),
              .metadata = {{.name = "block", .value = number}},
              .exchange_activities = {},
              .exchange_event_cycles = 0,
          },
      .start_cycle = start,
      .end_cycle = end,
  };
}

}  // namespace norv_profile::tests
