// tests/support/wait_any.h
//
// Waiting on several receivers that share one platform::Signal.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/channel.h"

namespace skrivo::platform {

// Waits until one of `receivers` (all attached to `signal`) is ready or the
// deadline passes; true when one is ready.
//
//   auto signal = std::make_shared<Signal>();
//   stop_rx.attach(signal);
//   changes_rx.attach(signal);
//   while (wait_any(*signal, deadline, stop_rx, changes_rx)) { ... }
template <class Clock, class Duration, class... Rx>
bool wait_any(Signal& signal, const std::chrono::time_point<Clock, Duration>& deadline,
              Rx&... receivers) {
  for (;;) {
    const std::uint64_t seen = signal.generation();
    if ((receivers.ready() || ...)) return true;
    if (!signal.wait_until(seen, deadline)) return (receivers.ready() || ...);
  }
}

}  // namespace skrivo::platform
