// src/desktop/task_pool.h
//
// TaskPool: a fixed set of worker threads that run posted tasks in the order
// they were posted, several at a time. The desktop commands run on it, so a
// slow command never holds up the window's thread.
//
// A task that throws ends alone: the failure is reported through the panic
// hook (platform/panic.h) and the worker goes on with the next task. The
// destructor runs the tasks already posted, then joins the workers. post() is
// safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skrivo::desktop {

class TaskPool {
 public:
  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace skrivo::desktop
