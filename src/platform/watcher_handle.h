// src/platform/watcher_handle.h
//
// WatcherHandle: move-only; owns the two stop senders of a running watcher
// and its threads. stop() offers a stop message to each without waiting;
// destroying the handle closes both stop channels and hands the threads to
// a thread of their own that joins them, so nothing waits for the
// watcher's work; join() waits.
//
// Built on std::mutex and std::condition_variable (threads are std::threads;
// there is no async framework).
//
// Safe to use from several threads.
#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/channel.h"

namespace skrivo::platform {

// What the owner of a running watcher keeps. Move-only. The watcher's thread
// ends at its next cycle after a stop message or the closing of its stop
// channel; its task as soon as its stop receive completes, which may be after
// the work it is doing. Nothing but join() waits for either.
class WatcherHandle {
 public:
  WatcherHandle() = default;
  WatcherHandle(Sender<Stop> thread_stop, Sender<Stop> task_stop,
                std::vector<std::thread> threads = {})
      : thread_stop(std::move(thread_stop)),
        task_stop(std::move(task_stop)),
        threads_(std::move(threads)) {}
  WatcherHandle(WatcherHandle&&) noexcept = default;
  WatcherHandle& operator=(WatcherHandle&& other) noexcept {
    if (this != &other) {
      release();
      thread_stop = std::move(other.thread_stop);
      task_stop = std::move(other.task_stop);
      threads_ = std::move(other.threads_);
    }
    return *this;
  }
  WatcherHandle(const WatcherHandle&) = delete;
  WatcherHandle& operator=(const WatcherHandle&) = delete;
  // Closes both stop channels; the threads are joined on a thread of their
  // own (detached, should none be started).
  ~WatcherHandle() { release(); }

  // Offers one stop message to the task, then one to the thread, without
  // waiting.
  void stop() {
    task_stop.try_send(Stop{});
    thread_stop.try_send(Stop{});
  }

  // Closes both stop channels without waiting for the threads.
  void close() {
    task_stop.reset();
    thread_stop.reset();
  }

  // Closes both stop channels and waits for the threads to end.
  void join() {
    close();
    for (std::thread& t : threads_) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
    release();
  }

  Sender<Stop> thread_stop;
  Sender<Stop> task_stop;

 private:
  void release() {
    close();
    std::vector<std::thread> running;
    for (std::thread& t : threads_) {
      if (!t.joinable()) continue;
      // The last owner may be one of the watcher's own threads.
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else {
        running.push_back(std::move(t));
      }
    }
    threads_.clear();
    if (running.empty()) return;
    auto threads = std::make_shared<std::vector<std::thread>>(std::move(running));
    try {
      std::thread([threads] {
        for (std::thread& t : *threads) t.join();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to join them on: they end on their own all the same.
      for (std::thread& t : *threads) t.detach();
    }
  }

  std::vector<std::thread> threads_;
};

}  // namespace skrivo::platform
