// Loading speed and peak memory of read_profile on the synth file of W(1472, 2048). The counters:
// MB/s of profile JSON (10^6 bytes), the file's size, the records' size (every byte the loaded
// records own), the process's peak resident memory while loading, and the budget of file size +
// 1.5 x records' size. Reading the same file tile by tile, each tile dropped once handed over,
// runs first, so that the peak it shows is its own: that of one tile, not of the file.
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include <norv_profile/io/read.hpp>

#include "io_bench.hpp"

namespace norv_profile::io::bench {
namespace {

template <typename T>
std::size_t vector_bytes(const std::vector<T>& values) {
  return values.capacity() * sizeof(T);
}

// Heap bytes beyond the object itself; short strings live inside it.
std::size_t string_bytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

std::size_t records_bytes(const norv_package::ProfileReport& report) {
  std::size_t bytes = sizeof(report) + vector_bytes(report.tiles);
  for (const auto& tile : report.tiles) {
    bytes += vector_bytes(tile.samples);
    for (const auto& sample : tile.samples) {
      const auto& step = sample.step;
      bytes += string_bytes(step.operation) + string_bytes(step.kernel) +
               vector_bytes(step.metadata) + vector_bytes(step.exchange_activities);
      for (const auto& entry : step.metadata) {
        bytes += string_bytes(entry.name) + string_bytes(entry.value);
      }
    }
  }
  return bytes;
}

// Peak resident set size of this process so far.
std::size_t peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

void read_profile_file(benchmark::State& state, const std::filesystem::path& file) {
  const auto file_size = std::filesystem::file_size(file);
  std::size_t records = 0;
  for (auto _ : state) {
    auto result = read_profile(file);
    if (const auto* error = std::get_if<ReadError>(&result)) {
      state.SkipWithError(error->message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    records = records_bytes(std::get<norv_package::ProfileReport>(result));
    {
      // Freeing the records is the caller's business, not part of loading them.
      const auto freed = std::move(result);
    }
    state.ResumeTiming();
  }
  set_speed(state, file_size);
  state.counters["file_MB"] = static_cast<double>(file_size) / kMB;
  state.counters["records_MB"] = static_cast<double>(records) / kMB;
  state.counters["peak_MB"] = static_cast<double>(peak_rss_bytes()) / kMB;
  state.counters["budget_MB"] = (static_cast<double>(file_size) + 1.5 * records) / kMB;
}

void read_profile_tiles_file(benchmark::State& state, const std::filesystem::path& file) {
  const auto file_size = std::filesystem::file_size(file);
  std::size_t tiles = 0;
  const TileSink sink{
      .on_head = [](const ProfileHead& head) { benchmark::DoNotOptimize(head); },
      .on_tile =
          [&tiles](norv_package::TileProfile&& tile) {
            benchmark::DoNotOptimize(tile);
            ++tiles;
          },
  };
  for (auto _ : state) {
    if (const auto error = read_profile_tiles(file, sink)) {
      state.SkipWithError(error->message.c_str());
      return;
    }
  }
  set_speed(state, file_size);
  state.counters["file_MB"] = static_cast<double>(file_size) / kMB;
  state.counters["tiles"] = static_cast<double>(tiles / state.iterations());
  state.counters["peak_MB"] = static_cast<double>(peak_rss_bytes()) / kMB;
}

}  // namespace

void register_read_benchmarks(const std::filesystem::path& file) {
  benchmark::RegisterBenchmark("read_profile_tiles_file", read_profile_tiles_file, file)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("read_profile_file", read_profile_file, file)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
}

}  // namespace norv_profile::io::bench
