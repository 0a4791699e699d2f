// The three analyses run from several threads at once over the same inputs. Under
// ThreadSanitizer (the tsan preset) this shows that they share no state; everywhere it shows
// that every thread gets the single-threaded answer.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <latch>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/calibration.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/query.hpp>

#include "fixture.hpp"

namespace norv_profile {
namespace {

using CalibrationAnswer = std::variant<CalibrationDatabase, CalibrationError>;

// Inputs shared by every thread, read only.
struct Inputs {
  std::vector<ProfileReport> reports;  // equal clocks; the first one is queried
  ProfileReport other_clock;
  std::vector<Query> queries;
  std::vector<std::vector<ProfileExchangeActivity>> activities;
  std::vector<std::uint64_t> event_cycles;
};

struct Answers {
  std::vector<QueryReport> queries;
  std::vector<ExchangeRoleCycles> exchanges;
  std::vector<CalibrationAnswer> calibrations;
};

class Builder {
 public:
  explicit Builder(std::uint64_t seed) : random_(seed) {}

  // Tiles that enter near the wrap and 2^31 apart, share physical numbers, and carry samples
  // of every kind with metadata that groups, filters and calibrates.
  ProfileReport report(std::size_t tiles, std::size_t samples) {
    ProfileReport report{.clock_hz = 1330000000, .tiles = {}};
    const std::uint32_t entries[] = {0, 4294967000U, 2147483000U, 500};
    for (std::size_t t = 0; t < tiles; ++t) {
      TileProfile tile{.physical_tile = static_cast<std::uint32_t>(below(tiles / 2)),
                       .samples = {}};
      std::uint32_t cursor = entries[t % 4] + static_cast<std::uint32_t>(below(1000));
      for (std::size_t i = 0; i < samples; ++i) {
        const auto length = static_cast<std::uint32_t>(below(8) == 0 ? 0 : below(5000));
        CycleSample s = tests::sample(static_cast<std::uint32_t>(below(6)),
                                      static_cast<ProfileStepKind>(below(4)),
                                      pick({"", "add", "gemm", "conv"}), cursor, cursor + length);
        s.step.epoch = static_cast<std::uint32_t>(below(2));
        s.step.metadata.push_back({"invocations", pick({"1", "2", "7", "x", "+3"})});
        s.step.metadata.push_back({"kind", pick({"a", "b"})});
        tile.samples.push_back(std::move(s));
        cursor += length + static_cast<std::uint32_t>(below(300));
      }
      report.tiles.push_back(std::move(tile));
    }
    return report;
  }

  Query query(std::size_t index) {
    Query q;
    q.group_by = static_cast<GroupBy>(index % 6);
    q.sort_by = static_cast<SortBy>(index % 5);
    q.metadata_key = "kind";
    q.shared_clock = index % 2 == 1;
    q.sample_limit = pick<std::size_t>({0, 5, 200, SIZE_MAX});
    if (index % 3 == 0) {
      q.kind = ProfileStepKind::Compute;
    }
    if (index % 4 == 0) {
      q.metadata.push_back({"kind", "a"});
    }
    if (index % 5 == 0) {
      q.limit = 2;
    }
    return q;
  }

  std::vector<ProfileExchangeActivity> activities(std::size_t count) {
    std::vector<ProfileExchangeActivity> list;
    for (std::size_t i = 0; i < count; ++i) {
      const auto start = static_cast<std::uint32_t>(below(100000));
      list.push_back({static_cast<ProfileExchangeActivityKind>(below(3)), start,
                      start + static_cast<std::uint32_t>(below(3000))});
    }
    return list;
  }

 private:
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }
  template <typename T = const char*>
  T pick(std::initializer_list<T> values) {
    return *(values.begin() + below(values.size()));
  }

  std::mt19937_64 random_;
};

Inputs shared_inputs() {
  Builder build(2024);
  Inputs inputs;
  for (int r = 0; r < 3; ++r) {
    inputs.reports.push_back(build.report(24, 80));
  }
  inputs.other_clock = build.report(2, 5);
  inputs.other_clock.clock_hz = 1000000000;
  for (std::size_t i = 0; i < 12; ++i) {
    inputs.queries.push_back(build.query(i));
  }
  for (const std::uint64_t event :
       std::initializer_list<std::uint64_t>{50000, 100000, 4294967296}) {
    inputs.activities.push_back(build.activities(400));
    inputs.event_cycles.push_back(event);
  }
  return inputs;
}

// The jobs of one run, numbered so that each thread can start at a different one: the queries,
// then the exchanges, then four calibrations (all reports, the first alone, a refused mix of
// clocks, no report). Every answer lands at its job's place, whatever the order of the calls.
class Jobs {
 public:
  explicit Jobs(const Inputs& inputs) : inputs_(inputs) {}

  [[nodiscard]] std::size_t count() const {
    return inputs_.queries.size() + inputs_.activities.size() + kCalibrations;
  }

  Answers empty_answers() const {
    Answers answers;
    answers.queries.resize(inputs_.queries.size());
    answers.exchanges.resize(inputs_.activities.size());
    answers.calibrations.resize(kCalibrations);
    return answers;
  }

  void run(std::size_t job, Answers& answers) const {
    if (job < inputs_.queries.size()) {
      answers.queries[job] = query(inputs_.reports.front(), inputs_.queries[job]);
      return;
    }
    job -= inputs_.queries.size();
    if (job < inputs_.activities.size()) {
      answers.exchanges[job] =
          exchange_role_cycles(inputs_.activities[job], inputs_.event_cycles[job]);
      return;
    }
    job -= inputs_.activities.size();
    const std::span<const ProfileReport> reports(inputs_.reports);
    switch (job) {
      case 0:
        answers.calibrations[job] = calibrate_profiles(reports, "target", "build");
        break;
      case 1:
        answers.calibrations[job] = calibrate_profiles(reports.first(1), "target", "build");
        break;
      case 2: {
        const std::vector<ProfileReport> mixed = {inputs_.reports.front(), inputs_.other_clock};
        answers.calibrations[job] = calibrate_profiles(mixed, "target", "build");
        break;
      }
      default:
        answers.calibrations[job] =
            calibrate_profiles(std::span<const ProfileReport>(), "target", "build");
        break;
    }
  }

 private:
  static constexpr std::size_t kCalibrations = 4;
  const Inputs& inputs_;
};

TEST_CASE("the three analyses on several threads at once give the serial answers") {
  const Inputs inputs = shared_inputs();
  const Jobs jobs(inputs);

  Answers expected = jobs.empty_answers();
  for (std::size_t job = 0; job < jobs.count(); ++job) {
    jobs.run(job, expected);
  }
  // Guards against a vacuous comparison: the shared inputs produce real answers.
  REQUIRE(expected.queries.front().matched_sample_count > 0);
  REQUIRE(std::get<CalibrationDatabase>(expected.calibrations.front()).measurements.size() > 1);

  constexpr std::size_t kThreads = 4;
  constexpr int kRounds = 2;
  std::vector<std::vector<Answers>> seen(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all threads begin together, each at a different job
      for (int round = 0; round < kRounds; ++round) {
        Answers answers = jobs.empty_answers();
        for (std::size_t i = 0; i < jobs.count(); ++i) {
          jobs.run((i + t * jobs.count() / kThreads) % jobs.count(), answers);
        }
        seen[t].push_back(std::move(answers));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  for (std::size_t t = 0; t < kThreads; ++t) {
    CAPTURE(t);
    REQUIRE(seen[t].size() == static_cast<std::size_t>(kRounds));
    for (const Answers& answers : seen[t]) {
      CHECK(answers.queries == expected.queries);
      CHECK(answers.exchanges == expected.exchanges);
      CHECK(answers.calibrations == expected.calibrations);
    }
  }
}

}  // namespace
}  // namespace norv_profile
