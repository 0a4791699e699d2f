/*
 * Exercises the library end to end: a hand-built report with one sample is queried, then a
 * generated run is written to a profile file and to a store, and what comes back is compared with
 * the run still in memory. Each stage returns through fail at its first mismatch, so a later stage
 * runs only when the earlier ones held. Both output files are named relative to the working
 * directory and stay there afterwards.
 */
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>

#include <norv_package/profile.hpp>
#include <norv_profile/io/io.hpp>
#include <norv_profile/norv_profile.hpp>
#include <norv_profile/store/analysis.hpp>
#include <norv_profile/store/store.hpp>
#include <norv_profile/workload.hpp>

namespace {

int fail(const std::string& message) {
  std::cerr << message << "\n";
  return EXIT_FAILURE;
}

}  // namespace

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
  // The one sample yields one group, named after its kernel "add" and not its operation "op", with
  // 130 - 100 = 30 cycles. The size is tested first so that groups[0] is never read from an empty
  // list.
  if (answer.groups.size() != 1 || answer.groups[0].name != "add" ||
      answer.groups[0].phase_cycles != 30) {
    return fail("unexpected answer from the installed library");
  }
  std::cout << "group " << answer.groups[0].name << ": " << answer.groups[0].phase_cycles
            << " phase cycles\n";

  // The workload through a file and back: the reader with its threads and simdjson, the writer.
  const norv_package::ProfileReport run = norv_profile::workload::whole_run(3, 40);
  if (const auto error = norv_profile::io::write_profile("consumer-run.json", run)) {
    return fail(error->message);
  }
  auto loaded = norv_profile::io::read_profile("consumer-run.json");
  // get_if gives null when the variant holds the report, so the std::get below cannot throw.
  if (const auto* error = std::get_if<norv_profile::io::ReadError>(&loaded)) {
    return fail(error->message);
  }
  const auto& tiles = std::get<norv_package::ProfileReport>(loaded).tiles;
  // The tile count is tested first because the other two conditions index tiles[2].
  if (tiles.size() != 3 || tiles[2].samples.size() != run.tiles[2].samples.size() ||
      tiles[2].samples.back().end_cycle != run.tiles[2].samples.back().end_cycle) {
    return fail("the workload did not read back as written");
  }
  std::cout << "read back " << tiles.size() << " tiles of " << tiles[0].samples.size()
            << " samples\n";

  // The same run through a store: written, mapped, checked on threads and queried in place.
  if (const auto error = norv_profile::store::write_store("consumer-run.store", run)) {
    return fail(error->message);
  }
  auto opened = norv_profile::store::Store::open("consumer-run.store");
  if (const auto* error = std::get_if<norv_profile::store::StoreError>(&opened)) {
    return fail(error->message);
  }
  // A reference into opened, which has to outlive each use of store.
  const auto& store = std::get<norv_profile::store::Store>(opened);
  if (norv_profile::store::query(store, norv_profile::Query{}) !=
      norv_profile::query(run, norv_profile::Query{})) {
    return fail("the store's answer differs from the records'");
  }
  std::cout << "queried a store of " << store.sample_count() << " samples\n";
  return EXIT_SUCCESS;
}
