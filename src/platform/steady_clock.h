// src/platform/steady_clock.h
//
// SteadyClock: where a timed loop reads the time and pauses. The real clock
// reads std::chrono::steady_clock and sleeps the thread; tests hand in a
// clock of their own to step time instead of waiting for it. A clock is
// shared by the threads that use it: its members must be safe to call from
// several threads at once.
#pragma once

#include <chrono>
#include <thread>

namespace skrivo::platform {

class SteadyClock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~SteadyClock() = default;
  virtual time_point now() const = 0;
  // Lets about `d` pass before returning.
  virtual void pause(duration d) const = 0;
};

namespace detail {
class RealSteadyClock final : public SteadyClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void pause(duration d) const override { std::this_thread::sleep_for(d); }
};
}  // namespace detail

// The process's steady clock. The object holds no state and is never
// destroyed: watcher threads still winding down while the process exits
// may read it after static objects are gone.
inline const SteadyClock& real_steady_clock() {
  static const detail::RealSteadyClock* const clock = new detail::RealSteadyClock;
  return *clock;
}

}  // namespace skrivo::platform
