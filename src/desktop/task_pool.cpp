/*
 * Runs posted tasks on a fixed set of threads that share one mutex-guarded queue. post() appends a
 * task and wakes one worker, and each worker pops from the front until stopping_ is set and the
 * queue is empty.
 */
#include "desktop/task_pool.h"

#include <exception>
#include <utility>

#include "platform/panic.h"

namespace skrivo::desktop {

TaskPool::TaskPool(std::size_t workers) {
  // Zero becomes one, so posted tasks always get a thread.
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // The queue is only empty here once stopping_ is set, so queued tasks still run before join
      // returns.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      platform::report_task_failure(std::current_exception());
    }
  }
}

}  // namespace skrivo::desktop
