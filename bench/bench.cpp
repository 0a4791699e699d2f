// Times the query engine and calibration on whole-run profiles W(tiles, samples). Every figure is
// meant to be read as a ratio to ScanFloor of the same size and run: the least work any query
// does, one pass that reads each sample's two readings. The same queries read from the profile's
// store, mapped (the "Store/" ones), are read against ScanFloor too, and against StoreScanFloor,
// which decodes the store's two reading columns; StoreOpen opens the store, checks and all. The
// balance of steps (Balance, Store/Balance) selects the samples Q2 selects, so it is read against
// Q2 of the same run as well.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <norv_profile/norv_profile.hpp>
#include <norv_profile/store/analysis.hpp>
#include <norv_profile/store/store.hpp>
#include <norv_profile/workload.hpp>

#include "allocation_meter.hpp"

namespace {

using norv_package::ProfileReport;

struct Size {
  std::uint32_t tiles;
  std::uint32_t samples;
};

// The quick size first, then the headline and twice its samples for the linearity check.
constexpr Size kSizes[] = {{64, 256}, {1472, 2048}, {1472, 4096}};

/* Holds one workload at a time: the benchmarks are registered size by size, so each size is
 * built once per run, and the largest profile (gigabytes) is never kept next to another. */
const ProfileReport& workload(std::uint32_t tiles, std::uint32_t samples) {
  static Size cached_size{0, 0};
  static std::unique_ptr<ProfileReport> cached;
  if (cached == nullptr || cached_size.tiles != tiles || cached_size.samples != samples) {
    cached.reset();
    cached = std::make_unique<ProfileReport>(norv_profile::workload::whole_run(tiles, samples));
    cached_size = {tiles, samples};
  }
  return *cached;
}

std::filesystem::path store_file(Size size) {
  return std::filesystem::temp_directory_path() /
         ("norv-bench-" + std::to_string(size.tiles) + "x" + std::to_string(size.samples) + "-" +
          std::to_string(::getpid()) + ".store");
}

const ProfileReport& workload_of(const benchmark::State& state) {
  return workload(static_cast<std::uint32_t>(state.range(0)),
                  static_cast<std::uint32_t>(state.range(1)));
}

// The current workload written as a store and opened, once per size like the records. The file
// is removed once open: the mapping keeps what the benchmarks read.
const norv_profile::store::Store& store_of(const benchmark::State& state) {
  static Size cached_size{0, 0};
  static std::unique_ptr<norv_profile::store::Store> cached;
  const Size size{static_cast<std::uint32_t>(state.range(0)),
                  static_cast<std::uint32_t>(state.range(1))};
  if (cached == nullptr || cached_size.tiles != size.tiles || cached_size.samples != size.samples) {
    cached.reset();
    const std::filesystem::path file = store_file(size);
    if (const auto error =
            norv_profile::store::write_store(file, workload(size.tiles, size.samples))) {
      throw std::runtime_error(error->message);
    }
    auto opened = norv_profile::store::Store::open(file);
    std::filesystem::remove(file);
    if (const auto* error = std::get_if<norv_profile::store::StoreError>(&opened)) {
      throw std::runtime_error(error->message);
    }
    cached = std::make_unique<norv_profile::store::Store>(
        std::move(std::get<norv_profile::store::Store>(opened)));
    cached_size = size;
  }
  return *cached;
}

/* The current workload written as a store with blocks of `block_samples` samples (0: a store of
 * version 1, without block indexes) and opened, once per size and block size, beside the one
 * store_of holds. */
const norv_profile::store::Store& indexed_store_of(const benchmark::State& state,
                                                   std::size_t block_samples) {
  static Size cached_size{0, 0};
  static std::size_t cached_blocks = 0;
  static std::unique_ptr<norv_profile::store::Store> cached;
  const Size size{static_cast<std::uint32_t>(state.range(0)),
                  static_cast<std::uint32_t>(state.range(1))};
  if (cached == nullptr || cached_size.tiles != size.tiles || cached_size.samples != size.samples ||
      cached_blocks != block_samples) {
    cached.reset();
    const std::filesystem::path file = store_file(size);
    norv_profile::store::WriteOptions options;
    if (block_samples == 0) {
      options.format_version = 1;
    } else {
      options.block_samples = block_samples;
    }
    if (const auto error =
            norv_profile::store::write_store(file, workload(size.tiles, size.samples), options)) {
      throw std::runtime_error(error->message);
    }
    auto opened = norv_profile::store::Store::open(file);
    std::filesystem::remove(file);
    if (const auto* error = std::get_if<norv_profile::store::StoreError>(&opened)) {
      throw std::runtime_error(error->message);
    }
    cached = std::make_unique<norv_profile::store::Store>(
        std::move(std::get<norv_profile::store::Store>(opened)));
    cached_size = size;
    cached_blocks = block_samples;
  }
  return *cached;
}

const norv_profile::ProfileColumns& columns_of(const benchmark::State& state) {
  return store_of(state).columns();
}

void count_samples(benchmark::State& state, const ProfileReport& report) {
  std::size_t samples = 0;
  for (const auto& tile : report.tiles) {
    samples += tile.samples.size();
  }
  const auto count = static_cast<double>(samples);
  state.counters["samples/s"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
  // The inverted rate: seconds per sample, which the console prints with a unit prefix (ns).
  state.counters["time/sample"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void scan_floor(benchmark::State& state) {
  const ProfileReport& report = workload_of(state);
  for (auto _ : state) {
    std::uint64_t cycles = 0;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        cycles += static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
      }
    }
    benchmark::DoNotOptimize(cycles);
  }
  count_samples(state, report);
}

// One loop over the two reading columns, decoded in blocks as the engine decodes them.
void column_scan_floor(benchmark::State& state) {
  const norv_profile::ProfileColumns& columns = columns_of(state);
  constexpr std::size_t kBlock = 256;
  std::vector<std::uint32_t> gaps(kBlock);
  std::vector<std::uint32_t> durations(kBlock);
  for (auto _ : state) {
    std::uint64_t cycles = 0;
    for (const norv_profile::TileColumns& tile : columns.tiles) {
      std::uint32_t end = tile.entry_cycle;
      for (std::size_t first = 0; first < tile.sample_count; first += kBlock) {
        const std::size_t count = std::min(kBlock, tile.sample_count - first);
        norv_profile::unpack(tile.start_gaps, first, std::span(gaps.data(), count));
        norv_profile::unpack(tile.durations, first, std::span(durations.data(), count));
        for (std::size_t at = 0; at < count; ++at) {
          const std::uint32_t start = end + gaps[at];
          end = start + durations[at];
          cycles += end - start;
        }
      }
    }
    benchmark::DoNotOptimize(cycles);
  }
  count_samples(state, workload_of(state));
}

// Opening the store of the workload, checks included, from a file in the page cache; with its
// size per sample.
void store_open(benchmark::State& state) {
  const Size size{static_cast<std::uint32_t>(state.range(0)),
                  static_cast<std::uint32_t>(state.range(1))};
  const std::filesystem::path file = store_file(size);
  if (const auto error = norv_profile::store::write_store(file, workload_of(state))) {
    state.SkipWithError(error->message.c_str());
    return;
  }
  std::uint64_t bytes = 0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    auto opened = norv_profile::store::Store::open(file);
    const auto* store = std::get_if<norv_profile::store::Store>(&opened);
    if (store == nullptr) {
      state.SkipWithError(std::get<norv_profile::store::StoreError>(opened).message.c_str());
      break;
    }
    bytes = store->file_size();
    samples = store->sample_count();
  }
  std::filesystem::remove(file);
  state.counters["bytes/sample"] = static_cast<double>(bytes) / static_cast<double>(samples);
  state.counters["store_MB"] = static_cast<double>(bytes) / 1e6;
}

/* `answer()` answers the query once, from records or a store that the caller has made before
 * calling: made in the timed loop, the first iteration would time them, which Google Benchmark
 * reports as the figure when it alone passes the minimum time, as it does when a filter leaves
 * out the benchmarks that would have made them first; its memory would count as the query's too. */
template <typename Answer>
void run_query(benchmark::State& state, Answer answer) {
  const ProfileReport& report = workload_of(state);
  std::size_t matched = 0;
  std::size_t peak_growth = 0;
  for (auto _ : state) {
    norv_profile::bench::reset_allocation_peak();
    const norv_profile::QueryReport result = answer();
    benchmark::DoNotOptimize(result.groups.data());
    matched = result.matched_sample_count;
    peak_growth = std::max(peak_growth, norv_profile::bench::allocation_peak_growth());
  }
  count_samples(state, report);
  state.counters["matched"] = static_cast<double>(matched);
  if (norv_profile::bench::allocation_meter_available() && matched > 0) {
    // The most the call held at once beyond the report, its answer included.
    state.counters["extra_B/matched"] =
        static_cast<double>(peak_growth) / static_cast<double>(matched);
  }
}

// `answer()` balances the steps once, from a source made before calling, as for run_query; read
// against Q2 of the same run, which selects the same samples and groups them by phase.
template <typename Answer>
void run_balance(benchmark::State& state, Answer answer) {
  const ProfileReport& report = workload_of(state);
  std::size_t steps = 0;
  std::size_t peak_growth = 0;
  for (auto _ : state) {
    norv_profile::bench::reset_allocation_peak();
    const norv_profile::BalanceReport result = answer();
    benchmark::DoNotOptimize(result.steps.data());
    steps = result.step_count;
    peak_growth = std::max(peak_growth, norv_profile::bench::allocation_peak_growth());
  }
  count_samples(state, report);
  state.counters["steps"] = static_cast<double>(steps);
  if (norv_profile::bench::allocation_meter_available()) {
    // The most the call held at once beyond the profile, every worker's state included: the
    // balance keeps figures per step and kernel, not per sample.
    state.counters["extra_kB"] = static_cast<double>(peak_growth) / 1e3;
  }
}

norv_profile::Query q1() {
  return {};
}

// Q1 in a window of a hundredth of the profile's span, in its middle: a zoomed-in view.
norv_profile::Query q1_window(const norv_profile::ProfileColumns& columns) {
  norv_profile::Query query = q1();
  const std::uint64_t span = norv_profile::query(columns, query).profile_span_cycles;
  query.window =
      norv_profile::TimeWindow{span / 2, span / 2 + std::max<std::uint64_t>(span / 100, 1)};
  return query;
}

norv_profile::Query q2() {
  norv_profile::Query query;
  query.group_by = norv_profile::GroupBy::Phase;
  query.limit = 20;
  return query;
}

norv_profile::Query q3() {
  norv_profile::Query query;
  query.group_by = norv_profile::GroupBy::Tile;
  query.kind = norv_package::ProfileStepKind::Compute;
  query.sample_limit = 100;
  return query;
}

norv_profile::Query q4() {
  norv_profile::Query query;
  query.group_by = norv_profile::GroupBy::Metadata;
  query.metadata_key = "block";
  query.metadata = {{.name = "invocations", .value = "2"}};
  return query;
}

norv_profile::Query q5() {
  norv_profile::Query query;
  query.group_by = norv_profile::GroupBy::Kind;
  query.at_offset = 1000000;
  query.sample_limit = 10;
  return query;
}

// The queries by the names the benchmarks give them.
std::array<std::pair<const char*, norv_profile::Query>, 5> named_queries() {
  return {{{"Q1", q1()}, {"Q2", q2()}, {"Q3", q3()}, {"Q4", q4()}, {"Q5", q5()}}};
}

// `calibrate()` builds the calibration database once, from a source made before calling, as for
// run_query.
template <typename Calibrate>
void run_calibration(benchmark::State& state, Calibrate calibrate) {
  const ProfileReport& report = workload_of(state);
  std::size_t measurements = 0;
  for (auto _ : state) {
    const auto database = calibrate();
    const auto* built = std::get_if<norv_profile::CalibrationDatabase>(&database);
    if (built == nullptr) {
      state.SkipWithError("calibration refused the workload");
      return;
    }
    measurements = built->measurements.size();
    benchmark::DoNotOptimize(built->measurements.data());
  }
  count_samples(state, report);
  state.counters["measurements"] = static_cast<double>(measurements);
}

void register_all() {
  for (const Size size : kSizes) {
    const auto at_size = [&](benchmark::internal::Benchmark* benchmark) {
      // With repetitions, the fastest one too: other load on the machine only ever slows a run
      // down, so the minimum is the figure least disturbed by it.
      benchmark->Args({size.tiles, size.samples})
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", [](const std::vector<double>& runs) {
            return *std::min_element(runs.begin(), runs.end());
          });
    };
    at_size(benchmark::RegisterBenchmark("ScanFloor", scan_floor));
    const auto queries = named_queries();
    for (const auto& [name, query] : queries) {
      at_size(benchmark::RegisterBenchmark(name, [query = query](benchmark::State& state) {
        const ProfileReport& report = workload_of(state);
        run_query(state, [&] { return norv_profile::query(report, query); });
      }));
    }
    at_size(benchmark::RegisterBenchmark("C1", [](benchmark::State& state) {
      const ProfileReport& report = workload_of(state);
      run_calibration(state, [&] {
        return norv_profile::calibrate_profiles(std::span(&report, 1), "bench", "w");
      });
    }));
    at_size(benchmark::RegisterBenchmark("Balance", [](benchmark::State& state) {
      const ProfileReport& report = workload_of(state);
      run_balance(state, [&] { return norv_profile::balance(report, q2()); });
    }));
    at_size(benchmark::RegisterBenchmark("StoreOpen", store_open));
    at_size(benchmark::RegisterBenchmark("StoreScanFloor", column_scan_floor));
    for (const auto& [name, query] : queries) {
      at_size(benchmark::RegisterBenchmark(
          std::string("Store/").append(name).c_str(), [query = query](benchmark::State& state) {
            const norv_profile::ProfileColumns& columns = columns_of(state);
            run_query(state, [&] { return norv_profile::query(columns, query); });
          }));
    }
    // Q1 in a window of 1 % of the span, to be read against Store/Q1: through block indexes of
    // several sizes, and over a store of version 1, which is read whole.
    for (const std::size_t block_samples : {0, 256, 1024, 4096}) {
      const std::string name =
          "Store/Q1/window:1%/" + (block_samples == 0 ? std::string("version:1")
                                                      : "blocks:" + std::to_string(block_samples));
      at_size(benchmark::RegisterBenchmark(name.c_str(), [block_samples](benchmark::State& state) {
        const norv_profile::ProfileColumns& columns =
            indexed_store_of(state, block_samples).columns();
        const norv_profile::Query query = q1_window(columns);
        run_query(state, [&] { return norv_profile::query(columns, query); });
      }));
    }
    at_size(benchmark::RegisterBenchmark("Store/C1", [](benchmark::State& state) {
      const norv_profile::ProfileColumns& columns = columns_of(state);
      run_calibration(state, [&] {
        return norv_profile::calibrate_profiles(std::span(&columns, 1), "bench", "w");
      });
    }));
    at_size(benchmark::RegisterBenchmark("Store/Balance", [](benchmark::State& state) {
      const norv_profile::ProfileColumns& columns = columns_of(state);
      run_balance(state, [&] { return norv_profile::balance(columns, q2()); });
    }));
    // By the store's row groups as parts, as the tool runs it; wall time, since the work of the
    // other threads is not the calling thread's CPU time. "all" asks for one thread per core.
    for (const std::size_t threads : {1, 0}) {
      const std::string name =
          "Store/Balance/threads:" + (threads == 0 ? std::string("all") : std::to_string(threads));
      at_size(benchmark::RegisterBenchmark(name.c_str(), [threads](benchmark::State& state) {
                const norv_profile::store::Store& store = store_of(state);
                const norv_profile::bench::AllocationMeterPause pause(threads != 1);
                run_balance(state,
                            [&] { return norv_profile::store::balance(store, q2(), {}, threads); });
              })->UseRealTime());
    }
    // What the tool, Python and Dask run: store::query and store::calibrate_profiles, the row
    // groups as the parts on one thread per core, or the store as one part on one thread; to be
    // read against the one-pass Store/ figures above and StoreScanFloor. Wall time.
    for (const std::size_t threads : {1, 0}) {
      const std::string on =
          "/threads:" + (threads == 0 ? std::string("all") : std::to_string(threads));
      for (const auto& [name, query] : queries) {
        at_size(benchmark::RegisterBenchmark(
                    ("Store/query/" + std::string(name) + on).c_str(),
                    [query = query, threads](benchmark::State& state) {
                      const norv_profile::store::Store& store = store_of(state);
                      const norv_profile::bench::AllocationMeterPause pause(threads != 1);
                      run_query(state,
                                [&] { return norv_profile::store::query(store, query, threads); });
                    })
                    ->UseRealTime());
      }
      at_size(benchmark::RegisterBenchmark(
                  ("Store/calibrate/C1" + on).c_str(),
                  [threads](benchmark::State& state) {
                    const norv_profile::store::Store* stores[] = {&store_of(state)};
                    const norv_profile::bench::AllocationMeterPause pause(threads != 1);
                    run_calibration(state, [&] {
                      return norv_profile::store::calibrate_profiles(stores, "bench", "w", threads);
                    });
                  })
                  ->UseRealTime());
    }
  }
  // Q1 over the store's row groups on 1 and 2 threads, at four times the headline's samples.
  for (const std::size_t threads : {1, 2}) {
    benchmark::RegisterBenchmark(
        ("Store/Q1/threads:" + std::to_string(threads)).c_str(),
        [threads](benchmark::State& state) {
          const norv_profile::store::Store& store = store_of(state);
          const norv_profile::bench::AllocationMeterPause pause(threads != 1);
          run_query(state, [&] { return norv_profile::store::query(store, q1(), threads); });
        })
        ->Args({1472, 8192})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", [](const std::vector<double>& runs) {
          return *std::min_element(runs.begin(), runs.end());
        });
  }
}

// The store at `file`, or none once the reason it was refused is printed.
std::optional<norv_profile::store::Store> opened_store(const std::filesystem::path& file) {
  auto opened = norv_profile::store::Store::open(file);
  if (const auto* error = std::get_if<norv_profile::store::StoreError>(&opened)) {
    std::fprintf(stderr, "%s\n", error->message.c_str());
    return std::nullopt;
  }
  return std::move(std::get<norv_profile::store::Store>(opened));
}

double peak_resident_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

/* `--balance-store=PATH [--threads=N] [--runs=N]`: opens a store written beforehand by the tool
 * (the benchmarks above would hold W(1472, 65536) as records, tens of gigabytes) and runs
 * `store::balance` of it `runs` times (default 1) on `threads` threads (default 0, one per core),
 * printing the fastest run per sample, the balance alone, and the process's peak resident memory
 * after opening, which reads the whole store, and after the runs. The tool's `balance` command
 * times the same with the opening and the output; bench/store-scale runs that. */
int balance_of_store(const std::filesystem::path& file, std::size_t threads, std::size_t runs) {
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const Clock::time_point opening = Clock::now();
  const std::optional<norv_profile::store::Store> opened = opened_store(file);
  const double open_seconds = seconds_since(opening);
  if (!opened) {
    return 1;
  }
  const norv_profile::store::Store& store = *opened;
  const double opened_peak = peak_resident_mb();
  double fastest = 0;
  std::size_t steps = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    const norv_profile::BalanceReport answer =
        norv_profile::store::balance(store, q2(), {}, threads);
    const double seconds = seconds_since(start);
    benchmark::DoNotOptimize(answer.steps.data());
    steps = answer.step_count;
    fastest = run == 0 ? seconds : std::min(fastest, seconds);
  }
  const auto samples = static_cast<double>(store.sample_count());
  std::printf(
      "balance of %.0f samples (%zu steps) on %s threads: open %.3f s; fastest of %zu runs %.3f s, "
      "%.2f ns a sample; peak resident %.0f MB opened, %.0f MB after the runs\n",
      samples, steps, threads == 0 ? "all" : std::to_string(threads).c_str(), open_seconds, runs,
      fastest, fastest / samples * 1e9, opened_peak, peak_resident_mb());
  return 0;
}

/* `--window-store=PATH [--threads=N] [--runs=N]`: opens a store written beforehand (as for
 * --balance-store) and answers Q1 over it whole and in a window of 1 % of its span, each the
 * fastest of `runs` runs on `threads` threads: what a window costs on a store too large for the
 * benchmarks' own sizes. */
int window_of_store(const std::filesystem::path& file, std::size_t threads, std::size_t runs) {
  using Clock = std::chrono::steady_clock;
  const std::optional<norv_profile::store::Store> opened = opened_store(file);
  if (!opened) {
    return 1;
  }
  const norv_profile::store::Store& store = *opened;
  const auto fastest_of = [&](const norv_profile::Query& query, std::size_t& matched) {
    double fastest = 0;
    for (std::size_t run = 0; run < runs; ++run) {
      const Clock::time_point start = Clock::now();
      const norv_profile::QueryReport answer = norv_profile::store::query(store, query, threads);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      matched = answer.matched_sample_count;
      fastest = run == 0 ? seconds : std::min(fastest, seconds);
    }
    return fastest;
  };
  std::size_t whole_matched = 0;
  std::size_t window_matched = 0;
  const double whole = fastest_of(q1(), whole_matched);
  const double window = fastest_of(q1_window(store.columns()), window_matched);
  std::printf(
      "Q1 over %llu samples on %s threads, fastest of %zu runs: whole %.4f s (%zu matched); "
      "window of 1 %% %.4f s (%zu matched), %.1f times faster\n",
      static_cast<unsigned long long>(store.sample_count()),
      threads == 0 ? "all" : std::to_string(threads).c_str(), runs, whole, whole_matched, window,
      window_matched, whole / window);
  return 0;
}

/* `--analysis-store=PATH --analysis=NAME [--threads=N] [--runs=N]`: opens a store written
 * beforehand (as for --balance-store) and runs one of the benchmarks' analyses, a query Q1 to Q5
 * or the calibration C1, as users run them (store::query, store::calibrate_profiles), `runs` times
 * on `threads` threads (default 0, one per core), printing the fastest run per sample and the
 * process's peak resident memory after opening, which reads the whole store (and keeps it only
 * when it is no larger than store::kWholeStoreBytes), and after the runs.
 * One analysis a process, so that the peak is that analysis's; bench/store-scale-analyses runs
 * each at several sizes. */
int analysis_of_store(const std::filesystem::path& file, std::string_view name, std::size_t threads,
                      std::size_t runs) {
  using Clock = std::chrono::steady_clock;
  const auto queries = named_queries();
  const auto named = std::find_if(queries.begin(), queries.end(),
                                  [&](const auto& query) { return name == query.first; });
  if (named == queries.end() && name != "C1") {
    std::fprintf(stderr, "no analysis %.*s: Q1 to Q5 or C1\n", static_cast<int>(name.size()),
                 name.data());
    return 2;
  }
  const std::optional<norv_profile::store::Store> opened = opened_store(file);
  if (!opened) {
    return 1;
  }
  const norv_profile::store::Store& store = *opened;
  const double opened_peak = peak_resident_mb();
  double fastest = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    if (named != queries.end()) {
      benchmark::DoNotOptimize(norv_profile::store::query(store, named->second, threads));
    } else {
      const norv_profile::store::Store* stores[] = {&store};
      benchmark::DoNotOptimize(
          norv_profile::store::calibrate_profiles(stores, "bench", "w", threads));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fastest = run == 0 ? seconds : std::min(fastest, seconds);
  }
  const auto samples = static_cast<double>(store.sample_count());
  std::printf(
      "%.*s over %.0f samples on %s threads, fastest of %zu runs: %.4f s, %.2f ns a sample; "
      "peak resident %.0f MB opened, %.0f MB after the runs\n",
      static_cast<int>(name.size()), name.data(), samples,
      threads == 0 ? "all" : std::to_string(threads).c_str(), runs, fastest,
      fastest / samples * 1e9, opened_peak, peak_resident_mb());
  return 0;
}

// The value of `--name=N` in `argument` into `value`; false if `argument` is not that option.
bool count_option(std::string_view argument, std::string_view name, std::size_t& value) {
  if (!argument.starts_with(name) || argument.size() == name.size()) {
    return false;
  }
  const char* const end = argument.data() + argument.size();
  const auto [last, error] = std::from_chars(argument.data() + name.size(), end, value);
  return error == std::errc() && last == end;
}

constexpr std::string_view kBalanceStore = "--balance-store=";
constexpr std::string_view kWindowStore = "--window-store=";
constexpr std::string_view kAnalysisStore = "--analysis-store=";
constexpr std::string_view kAnalysis = "--analysis=";

// The command line after the executable's name, `--balance-store=PATH`, `--window-store=PATH` or
// `--analysis-store=PATH` first.
int store_command(std::span<char* const> arguments) {
  std::size_t threads = 0;
  std::size_t runs = 1;
  std::string_view analysis;
  const std::string_view first = arguments.front();
  for (const std::string_view argument : arguments.subspan(1)) {
    if (first.starts_with(kAnalysisStore) && argument.starts_with(kAnalysis)) {
      analysis = argument.substr(kAnalysis.size());
    } else if (!count_option(argument, "--threads=", threads) &&
               !(count_option(argument, "--runs=", runs) && runs > 0)) {
      std::fprintf(stderr,
                   "usage: norv_profile_bench --balance-store=PATH|--window-store=PATH|"
                   "--analysis-store=PATH --analysis=NAME [--threads=N] [--runs=N]\n");
      return 2;
    }
  }
  // These read the process's peak resident memory, not the allocation meter, whose shared
  // counters every allocation on every thread would update: on 15 threads C1 took 6.0 ms with
  // them counting, 2.5 ms without, and Q2 14.5 against 9.4.
  const norv_profile::bench::AllocationMeterPause pause(true);
  if (first.starts_with(kAnalysisStore)) {
    return analysis_of_store(first.substr(kAnalysisStore.size()), analysis, threads, runs);
  }
  return first.starts_with(kWindowStore)
             ? window_of_store(first.substr(kWindowStore.size()), threads, runs)
             : balance_of_store(first.substr(kBalanceStore.size()), threads, runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string_view(argv[1]).starts_with(kBalanceStore) ||
                   std::string_view(argv[1]).starts_with(kWindowStore) ||
                   std::string_view(argv[1]).starts_with(kAnalysisStore))) {
    try {
      return store_command(std::span(argv + 1, static_cast<std::size_t>(argc - 1)));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
