// Independent jobs of one analysis spread over threads. Private to the library.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace norv_profile::detail {

/* Runs `job(index, worker)` for every index below `jobs` on up to `threads` threads (0 counts as
 * 1), the calling one among them; each worker takes the next index left. The first failure is
 * thrown again once all have stopped. */
template <typename Job>
void for_each_job(std::size_t jobs, std::size_t threads, Job job) {
  const std::size_t workers = std::max<std::size_t>(1, std::min(threads, jobs));
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(workers);
  const auto work = [&](std::size_t worker) {
    try {
      for (std::size_t index = next++; index < jobs; index = next++) {
        job(index, worker);
      }
    } catch (...) {
      failures[worker] = std::current_exception();
      next = jobs;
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
