// Loading speed and peak memory of read_profile on the synth file of W(1472, 2048).
//
//   norv_profile_io_bench [--file=PATH] [benchmark options]
//
// The file is written first (in a child process, so that the records of the workload never count
// towards this process's peak) unless it exists. The counters: MB/s of profile JSON (10^6 bytes),
// the file's size, the records' size (every byte the loaded records own), the process's peak
// resident memory while loading, and the budget of file size + 1.5 x records' size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <benchmark/benchmark.h>

#include <norv_profile/io/read.hpp>
#include <norv_profile/io/write.hpp>
#include <norv_profile/workload.hpp>

namespace {

constexpr std::uint32_t kTiles = 1472;
constexpr std::uint32_t kSamples = 2048;

// Set by main before any benchmark runs.
std::filesystem::path profile_path;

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

bool write_workload_in_child(const std::filesystem::path& file) {
  const pid_t child = fork();
  if (child == 0) {
    const auto error =
        norv_profile::io::write_profile(file, norv_profile::workload::whole_run(kTiles, kSamples));
    std::_Exit(error ? 1 : 0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void read_profile_file(benchmark::State& state) {
  const std::filesystem::path& file = profile_path;
  const auto file_size = std::filesystem::file_size(file);
  std::size_t records = 0;
  for (auto _ : state) {
    auto result = norv_profile::io::read_profile(file);
    if (const auto* error = std::get_if<norv_profile::io::ReadError>(&result)) {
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
  constexpr double kMB = 1e6;
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(file_size) / kMB,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_MB"] = static_cast<double>(file_size) / kMB;
  state.counters["records_MB"] = static_cast<double>(records) / kMB;
  state.counters["peak_MB"] = static_cast<double>(peak_rss_bytes()) / kMB;
  state.counters["budget_MB"] = (static_cast<double>(file_size) + 1.5 * records) / kMB;
}

}  // namespace

BENCHMARK(read_profile_file)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  profile_path = std::filesystem::temp_directory_path() / "norv-profile-bench-w1472x2048.json";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--file=")) {
      profile_path = argument.substr(7);
    }
  }
  if (!std::filesystem::exists(profile_path)) {
    std::fprintf(stderr, "writing %s\n", profile_path.c_str());
    if (!write_workload_in_child(profile_path)) {
      std::fprintf(stderr, "cannot write %s\n", profile_path.c_str());
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
