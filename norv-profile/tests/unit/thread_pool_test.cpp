#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <catch2/catch.hpp>

#include "common/thread_pool.hpp"

namespace norv_profile::detail {
namespace {

TEST_CASE("every job runs once, on any number of threads") {
  for (const std::size_t threads : {0, 1, 2, 7, 64}) {
    std::vector<std::atomic<int>> runs(100);
    std::atomic<std::size_t> last_worker{0};  // the test framework's checks are for one thread
    for_each_job(runs.size(), threads, [&](std::size_t index, std::size_t worker) {
      std::size_t seen = last_worker;
      while (worker > seen && !last_worker.compare_exchange_weak(seen, worker)) {
      }
      ++runs[index];
    });
    CAPTURE(threads);
    CHECK(last_worker < std::max<std::size_t>(threads, 1));
    for (const auto& count : runs) {
      CHECK(count == 1);
    }
  }
}

// A job that fails late on one thread must not hide one that fails earlier in index order on
// another: the message a user sees cannot depend on the threads' timing.
TEST_CASE("the failure of the lowest index is the one thrown, and every job below it ran") {
  for (int round = 0; round < 50; ++round) {
    std::vector<std::atomic<int>> runs(40);
    const auto fail_at = [](std::size_t index) { return index == 9 || index == 13 || index == 30; };
    try {
      for_each_job(runs.size(), 4, [&](std::size_t index, std::size_t /*worker*/) {
        ++runs[index];
        if (fail_at(index)) {
          throw std::runtime_error("job " + std::to_string(index));
        }
      });
      FAIL("no failure thrown");
    } catch (const std::runtime_error& failure) {
      CHECK(std::string(failure.what()) == "job 9");
    }
    for (std::size_t index = 0; index < 9; ++index) {
      CHECK(runs[index] == 1);
    }
  }
}

/* The threads that help are shared by every list: lists started inside jobs, and by several
 * callers at once, all finish, and within a list no two threads work as the same worker at once
 * (jobs keep a worker's scratch by its number). */
TEST_CASE("lists within jobs and from several callers at once finish, a worker on one thread") {
  constexpr std::size_t kOuter = 6;
  constexpr std::size_t kInner = 40;
  std::atomic<std::size_t> inner_runs{0};
  std::atomic<int> shared_worker{0};  // a worker number two threads held at once
  const auto list = [&](std::size_t jobs, std::size_t threads, const auto& each) {
    std::vector<std::atomic<bool>> busy(threads);
    for_each_job(jobs, threads, [&](std::size_t index, std::size_t worker) {
      if (busy[worker].exchange(true)) {
        ++shared_worker;
      }
      each(index);
      busy[worker] = false;
    });
  };
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 3; ++caller) {
    callers.emplace_back([&] {
      list(kOuter, 4, [&](std::size_t /*index*/) {
        list(kInner, 5, [&](std::size_t /*index*/) {
          // Long enough for the helpers of a list to overlap.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          ++inner_runs;
        });
      });
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  CHECK(inner_runs == 3 * kOuter * kInner);
  CHECK(shared_worker == 0);
}

// A process forked from one whose lists had helpers has none of those threads, and may inherit
// the pool's lock held by one of them: its lists must still finish, the caller working them
// alone.
TEST_CASE("a forked child works its lists alone and exits") {
  // Forked right after a list of short jobs on many threads, while its helpers still come and
  // go through the lock.
  for_each_job(256, 32, [](std::size_t /*index*/, std::size_t /*worker*/) {});
  const pid_t child = ::fork();
  REQUIRE(child >= 0);
  if (child == 0) {
    std::atomic<std::size_t> runs{0};
    for_each_job(64, 8, [&](std::size_t /*index*/, std::size_t /*worker*/) { ++runs; });
    // Without the exit's handlers: the sanitizers' own do not survive a fork of a process with
    // threads.
    ::_exit(runs == 64 ? 0 : 1);
  }
  int status = 0;
  REQUIRE(::waitpid(child, &status, 0) == child);
  CHECK(WIFEXITED(status));
  CHECK(WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace norv_profile::detail
