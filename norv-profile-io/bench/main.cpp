// norv_profile_io_bench [--file=PATH] [benchmark options]
//
// Loads the synth file of W(1472, 2048) (read_bench.cpp) and writes W(1472, 2048)
// (write_bench.cpp). The file to load is written first, in a child process so that the records
// of the workload never count towards this process's peak, unless it exists.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <benchmark/benchmark.h>

#include <norv_profile/io/write.hpp>
#include <norv_profile/workload.hpp>

#include "io_bench.hpp"

namespace {

using norv_profile::io::bench::kSamples;
using norv_profile::io::bench::kTiles;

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::filesystem::path profile_path =
      std::filesystem::temp_directory_path() / "norv-profile-bench-w1472x2048.json";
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
  // Loading runs first: its peak memory is the process's peak so far, which the workload that the
  // writing builds in this process would raise.
  norv_profile::io::bench::register_read_benchmarks(profile_path);
  norv_profile::io::bench::register_write_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
