// Records of one profiled run on the tiled processor: per tile, the cycle samples read from the
// tile's own free-running 32-bit counter. Plain aggregates only; every analysis reads them and
// none changes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norv_package {

enum class ProfileStepKind : std::uint8_t {
  Exchange = 0,
  Compute = 1,
  Synchronization = 2,
  Idle = 3
};

enum class ProfileExchangeActivityKind : std::uint8_t { Send = 0, Receive = 1, PartnerBusy = 2 };

struct ProfileMetadata {
  std::string name;
  std::string value;
};

// One interval of exchange activity, in cycles from the start of the step's exchange event;
// the end is exclusive.
struct ProfileExchangeActivity {
  ProfileExchangeActivityKind kind;
  std::uint32_t start_cycle;
  std::uint32_t end_cycle;
};

struct ProfileStep {
  std::uint32_t local_index;
  std::uint32_t phase;
  std::uint32_t epoch;
  std::string operation;
  ProfileStepKind kind;
  std::string kernel;  // empty when the step runs no kernel
  std::vector<ProfileMetadata> metadata;
  std::vector<ProfileExchangeActivity> exchange_activities;
  std::uint32_t exchange_event_cycles;
};

// Readings of the tile's counter; the counter wraps modulo 2^32, so end < start is a wrap.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle;
  std::uint32_t end_cycle;
};

// Samples in execution order; the first one marks the tile's entry into the program.
struct TileProfile {
  std::uint32_t physical_tile;
  std::vector<CycleSample> samples;
};

struct ProfileReport {
  std::uint64_t clock_hz;
  std::vector<TileProfile> tiles;
};

}  // namespace norv_package
