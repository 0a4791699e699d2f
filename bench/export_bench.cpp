// Times `norv-profile export`'s writing of a trace: every sample of W(tiles, samples) as a
// complete event, from records and from columns, into a sink that only counts the bytes (the
// formatting alone) and into a file (what the command does: the formatting and the system's
// writes). `output` is the text written per second, in MB (10^6 bytes).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/workload.hpp>

#include "json_text.hpp"
#include "output_file.hpp"
#include "trace_export.hpp"

namespace {

using norv_package::ProfileReport;

// One size at a time, as in the query benchmark: W(1472, 2048) holds about a gigabyte.
struct Workload {
  std::uint32_t tiles = 0;
  std::uint32_t samples = 0;
  std::unique_ptr<ProfileReport> records;
  std::unique_ptr<norv_profile::ColumnarProfile> columns;
};

const Workload& workload(const benchmark::State& state) {
  static Workload cached;
  const auto tiles = static_cast<std::uint32_t>(state.range(0));
  const auto samples = static_cast<std::uint32_t>(state.range(1));
  if (cached.records == nullptr || cached.tiles != tiles || cached.samples != samples) {
    cached = {};
    cached.records =
        std::make_unique<ProfileReport>(norv_profile::workload::whole_run(tiles, samples));
    cached.columns =
        std::make_unique<norv_profile::ColumnarProfile>(norv_profile::to_columns(*cached.records));
    cached.tiles = tiles;
    cached.samples = samples;
  }
  return cached;
}

void report_output(benchmark::State& state, std::size_t bytes) {
  state.counters["output"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
  state.counters["trace_bytes"] = static_cast<double>(bytes / state.iterations());
}

template <bool kColumns>
void BM_ExportCounted(benchmark::State& state) {
  const Workload& w = workload(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    norv_profile::cli::JsonText text([&](std::string_view part) { bytes += part.size(); });
    if constexpr (kColumns) {
      norv_profile::cli::export_trace_events(w.columns->view(), norv_profile::Query{}, "W", text);
    } else {
      norv_profile::cli::export_trace_events(*w.records, norv_profile::Query{}, "W", text);
    }
  }
  report_output(state, bytes);
}

void BM_ExportFile(benchmark::State& state) {
  const Workload& w = workload(state);
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("norv-export-bench-" + std::to_string(::getpid()) + ".trace.json"))
                               .string();
  std::size_t bytes = 0;
  for (auto _ : state) {
    norv_profile::cli::OutputFile output(file);
    norv_profile::cli::JsonText text([&](std::string_view part) {
      bytes += part.size();
      output.write(part);
    });
    norv_profile::cli::export_trace_events(w.columns->view(), norv_profile::Query{}, "W", text);
    output.commit();
  }
  std::filesystem::remove(file);
  report_output(state, bytes);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({64, 256})->Args({1472, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ExportCounted<false>)->Name("Export/Records")->Apply(sizes);
BENCHMARK(BM_ExportCounted<true>)->Name("Export/Columns")->Apply(sizes);
BENCHMARK(BM_ExportFile)->Name("Export/ColumnsToFile")->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
