// The one way the analyses, the store and the tool spread independent jobs over threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace norv_profile::detail {

// The threads to use when asked for `threads`: 0 means one per core of the machine.
[[nodiscard]] inline std::size_t threads_or_machine(std::size_t threads) {
  return threads != 0 ? threads : std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

/* Runs `job(index, worker)` for indices below `jobs` on up to `threads` threads (0 counts as 1),
 * the calling one among them; each worker takes the next index left. Once a job has failed, no
 * job of a higher index starts, but every lower one still runs; when all have stopped, the
 * failure of the lowest index is thrown again: the one a loop in order would have met first,
 * whatever the threads' timing. */
template <typename Job>
void for_each_job(std::size_t jobs, std::size_t threads, Job job) {
  const std::size_t workers = std::max<std::size_t>(1, std::min(threads, jobs));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lowest_failure{jobs};
  std::vector<std::exception_ptr> failures(jobs);
  const auto work = [&](std::size_t worker) {
    for (std::size_t index = next++; index < jobs && index < lowest_failure; index = next++) {
      try {
        job(index, worker);
      } catch (...) {
        failures[index] = std::current_exception();
        std::size_t lowest = lowest_failure;
        while (index < lowest && !lowest_failure.compare_exchange_weak(lowest, index)) {
        }
      }
    }
  };
  {
    std::vector<std::jthread> started;
    for (std::size_t worker = 1; worker < workers; ++worker) {
      started.emplace_back(work, worker);
    }
    work(0);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace norv_profile::detail
