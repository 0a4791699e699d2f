// The one way the analyses, the store and the tool spread independent jobs over threads.
#pragma once

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace norv_profile::detail {

// The threads to use when asked for `threads`: 0 means one per core of the machine.
[[nodiscard]] inline std::size_t threads_or_machine(std::size_t threads) {
  return threads != 0 ? threads : std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

/* Threads kept for the life of the process, which help the callers of for_each_job with their
 * jobs. Starting a thread per job list cost 0.4 to 1 ms for 15 threads, a tenth of a query of
 * W(1472, 2048) on them, and a query starts several lists. A caller offers its list to as many
 * helpers as it wants, works through the list itself and then takes the offer back, waiting only
 * for the helpers that joined: a list finishes even when no helper comes, so lists started from
 * inside jobs cannot wait on each other. */
class JobPool {
 public:
  // A caller's list as the helpers see it; the counts are guarded by the pool's lock.
  struct Offer {
    void (*work)(void* context, std::size_t worker);  // takes jobs until none is left
    void* context;
    std::size_t seats;            // helpers that may still join
    std::size_t next_worker = 1;  // the caller is worker 0
    std::size_t inside = 0;       // helpers that joined and have not left
  };

  /* Never destroyed: the helpers wait to the end of the process, and joining them at its exit
   * would wait, in a child forked from the process, for threads the child does not have. */
  [[nodiscard]] static JobPool& shared() {
    static JobPool* const pool = [] {
      auto* const made = new JobPool;
      // A fork takes the lock first, so that the child does not inherit it held by a helper
      // that the child lacks; the child then works its lists alone.
      ::pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                       [] { shared().forget_after_fork(); });
      return made;
    }();
    return *pool;
  }

  void offer(Offer& offer) {
    {
      const std::lock_guard lock(mutex_);
      if (alone_) {
        return;
      }
      while (helpers_.size() < offer.seats) {
        helpers_.emplace_back([this](const std::stop_token& stop) { help(stop); });
      }
      offers_.push_back(&offer);
    }
    wake_.notify_all();
  }

  // No helper joins `offer` after this; returns once every helper that joined it has left.
  void withdraw(Offer& offer) {
    std::unique_lock lock(mutex_);
    const auto queued = std::find(offers_.begin(), offers_.end(), &offer);
    if (queued != offers_.end()) {
      offers_.erase(queued);
    }
    left_.wait(lock, [&] { return offer.inside == 0; });
  }

  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

 private:
  JobPool() = default;

  /* In the child of a fork, which has only the thread that forked, holding the lock. The
   * helpers are the parent's threads: their handles are let go, never joined, and no others
   * start, since a thread started in the child of a process with threads may find anything the
   * others held at the fork still held. */
  void forget_after_fork() {
    forgotten_.insert(forgotten_.end(), std::make_move_iterator(helpers_.begin()),
                      std::make_move_iterator(helpers_.end()));
    helpers_.clear();
    offers_.clear();
    alone_ = true;
    mutex_.unlock();
  }

  void help(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [&] { return !offers_.empty(); })) {
      Offer& offer = *offers_.front();
      const std::size_t worker = offer.next_worker++;
      ++offer.inside;
      if (--offer.seats == 0) {
        offers_.pop_front();
      }
      lock.unlock();
      offer.work(offer.context, worker);
      lock.lock();
      if (--offer.inside == 0) {
        left_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable left_;
  std::deque<Offer*> offers_;
  std::vector<std::jthread> helpers_;
  std::vector<std::jthread> forgotten_;  // the handles of a parent's helpers, never destroyed
  bool alone_ = false;                   // in a forked child: no helpers
};

/* Runs `job(index, worker)` for indices below `jobs` on up to `threads` threads (0 counts as 1),
 * the calling one among them, each with its own `worker` below `threads`; each takes the next
 * index left. Once a job has failed, no job of a higher index starts, but every lower one still
 * runs; when all have stopped, the failure of the lowest index is thrown again: the one a loop in
 * order would have met first, whatever the threads' timing. */
template <typename Job>
void for_each_job(std::size_t jobs, std::size_t threads, Job job) {
  const std::size_t workers = std::max<std::size_t>(1, std::min(threads, jobs));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lowest_failure{jobs};
  std::vector<std::exception_ptr> failures(jobs);
  auto work = [&](std::size_t worker) {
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
  if (workers == 1) {
    work(0);
  } else {
    using Work = decltype(work);
    JobPool::Offer offer{
        .work = [](void* context, std::size_t worker) { (*static_cast<Work*>(context))(worker); },
        .context = &work,
        .seats = workers - 1,
    };
    JobPool& pool = JobPool::shared();
    pool.offer(offer);
    work(0);
    pool.withdraw(offer);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace norv_profile::detail
