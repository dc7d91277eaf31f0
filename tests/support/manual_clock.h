// tests/support/manual_clock.h
//
// ManualClock: a steady clock that moves only when the test advances it, so
// a test of a timed loop steps time instead of sleeping. pause() lets other
// threads run but moves no time. settle() waits (in real time, bounded) for
// the loop to look at the clock a few times since the last advance or pause:
// after it, the loop has seen the time the test set and has no counted
// change left to take in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/steady_clock.h"

namespace skrivo::test {

class ManualClock final : public platform::SteadyClock {
 public:
  time_point now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
    read_.notify_all();
    return now_;
  }

  void pause(duration) const override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads_ = 0;
    }
    std::this_thread::yield();
  }

  void advance(duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
    reads_ = 0;
  }

  // True once the time has been read `reads` times with no pause or advance
  // in between; false when that took longer than `limit`.
  bool settle(int reads = 3, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return read_.wait_for(lock, limit, [&] { return reads_ >= reads; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  mutable int reads_ = 0;
  time_point now_{};
};

}  // namespace skrivo::test
