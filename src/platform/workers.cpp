// src/platform/workers.cpp
#include "platform/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace skrivo::platform {

unsigned default_worker_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency() returns 0 when the count is unknown, so the lower bound of 1 keeps at
  // least one thread; 32 cores give 8.
  return std::clamp(cores, 1u, 8u);
}

namespace {

// Up to `helpers` threads running `work`. A thread the system refuses leaves
// its share to the others.
template <class Work>
std::vector<std::thread> start_helpers(std::size_t helpers, const Work& work) {
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      // The first refusal ends the loop, so the pool holds only the threads started before it, and
      // the shared counter hands their share to those threads.
      break;
    }
  }
  return pool;
}

}  // namespace

void run_tasks(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
  };
  std::vector<std::thread> pool = start_helpers(
      std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0), work);
  work();
  for (std::thread& t : pool) t.join();
}

void run_tasks_in_order(std::size_t count, unsigned threads,
                        const std::function<void(std::size_t)>& task,
                        const std::function<void(std::size_t)>& on_done) {
  std::mutex mutex;
  std::condition_variable finished;
  std::unique_ptr<bool[]> done(new bool[count]());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      task(i);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        done[i] = true;
      }
      // Only the calling thread waits on this condition, so waking one waiter is enough.
      finished.notify_one();
    }
  };
  std::vector<std::thread> pool = start_helpers(
      std::min<std::size_t>(std::max(threads, 2u) - 1, std::max<std::size_t>(count, 1)), work);
  for (std::size_t i = 0; i < count; ++i) {
    if (pool.empty()) {
      task(i);
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate covers spurious wakeups and a task that finished before the wait began.
      finished.wait(lock, [&] { return done[i]; });
    }
    on_done(i);
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace skrivo::platform
