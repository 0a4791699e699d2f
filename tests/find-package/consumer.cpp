#include <cstdlib>
#include <iostream>

#include <norv_package/profile.hpp>
#include <norv_profile/norv_profile.hpp>

int main() {
  const norv_package::ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {{.physical_tile = 1,
                 .samples = {{.step = {.local_index = 0,
                                       .phase = 0,
                                       .epoch = 0,
                                       .operation = "op",
                                       .kind = norv_package::ProfileStepKind::Compute,
                                       .kernel = "add",
                                       .metadata = {},
                                       .exchange_activities = {},
                                       .exchange_event_cycles = 0},
                              .start_cycle = 100,
                              .end_cycle = 130}}}},
  };
  const norv_profile::QueryReport answer = norv_profile::query(report, norv_profile::Query{});
  if (answer.groups.size() != 1 || answer.groups[0].name != "add" ||
      answer.groups[0].phase_cycles != 30) {
    std::cerr << "unexpected answer from the installed library\n";
    return EXIT_FAILURE;
  }
  std::cout << "group " << answer.groups[0].name << ": " << answer.groups[0].phase_cycles
            << " phase cycles\n";
  return EXIT_SUCCESS;
}
