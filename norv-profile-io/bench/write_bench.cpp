// Writing speed of write_profile on W(1472, 2048) (its synth file, 624.9 MB): into a stream that
// discards the text, which times the writer alone, and into a file, as `norv-profile synth`
// writes. The workload is built before the timed writes and counts in no figure.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <streambuf>

#include <benchmark/benchmark.h>

#include <norv_profile/io/write.hpp>
#include <norv_profile/workload.hpp>

#include "io_bench.hpp"

namespace norv_profile::io::bench {
namespace {

// Counts what it is given and keeps none of it.
class DiscardingBuffer : public std::streambuf {
 public:
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

 protected:
  std::streamsize xsputn(const char* /*text*/, std::streamsize count) override {
    bytes_ += static_cast<std::uint64_t>(count);
    return count;
  }
  int_type overflow(int_type c) override {
    ++bytes_;
    return traits_type::not_eof(c);
  }

 private:
  std::uint64_t bytes_ = 0;
};

void write_profile_discarded(benchmark::State& state) {
  const auto report = workload::whole_run(kTiles, kSamples);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    DiscardingBuffer buffer;
    std::ostream out(&buffer);
    write_profile(out, report);
    bytes = buffer.bytes();
  }
  set_speed(state, bytes);
}

void write_profile_to_file(benchmark::State& state) {
  const auto report = workload::whole_run(kTiles, kSamples);
  const auto file = std::filesystem::temp_directory_path() / "norv-profile-bench-written.json";
  std::filesystem::remove(file);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (const auto error = write_profile(file, report)) {
      state.SkipWithError(error->message.c_str());
      return;
    }
    // Each write makes a new file: freeing the last one's pages on truncation is no writing.
    state.PauseTiming();
    bytes = std::filesystem::file_size(file);
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  set_speed(state, bytes);
}

}  // namespace

void register_write_benchmarks() {
  for (auto* registered :
       {benchmark::RegisterBenchmark("write_profile_discarded", write_profile_discarded),
        benchmark::RegisterBenchmark("write_profile_to_file", write_profile_to_file)}) {
    registered->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  }
}

}  // namespace norv_profile::io::bench
