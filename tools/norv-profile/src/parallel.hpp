// Independent tasks spread over the machine's threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace norv_profile::cli {

// Runs task(0) .. task(count - 1), each once, on at most one thread per core (the calling thread
// waits). A task that throws is not retried; the exception of the lowest index is rethrown once
// all have ended, so that several failures report as a loop in order would have.
template <typename Task>
void for_each_index_on_threads(std::size_t count, const Task& task) {
  std::vector<std::exception_ptr> failures(count);
  const auto run = [&](std::size_t i) {
    try {
      task(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  const std::size_t workers =
      std::min<std::size_t>(std::max<std::size_t>(std::thread::hardware_concurrency(), 1), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      run(i);
    }
  } else {
    std::atomic<std::size_t> next = 0;
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < count; i = next++) {
          run(i);
        }
      });
    }
  }
  for (const auto& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace norv_profile::cli
