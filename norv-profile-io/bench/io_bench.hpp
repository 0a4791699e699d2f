// What the benchmark families of norv_profile_io_bench share: the size of the workload they read
// and write, how they state speed, and their registration, which main calls in order.
#pragma once

#include <cstdint>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace norv_profile::io::bench {

inline constexpr std::uint32_t kTiles = 1472;
inline constexpr std::uint32_t kSamples = 2048;

inline constexpr double kMB = 1e6;

// Sets both the library's bytes/s (in units of 2^20) and MB/s (10^6 bytes), in which the figures
// of the documentation are given.
inline void set_speed(benchmark::State& state, std::uint64_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes_per_iteration) * state.iterations());
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes_per_iteration) / kMB,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// `file` is the synth file of W(kTiles, kSamples); it must exist when the benchmark runs.
void register_read_benchmarks(const std::filesystem::path& file);
void register_write_benchmarks();

}  // namespace norv_profile::io::bench
