// tests/support/join_watcher.h
//
// Takes the watcher out of `slot` and waits for both its threads to end, so
// that nothing the test handed it (a clock, an emitter) is used afterwards.
// An empty slot is left as it is.
#pragma once

#include <optional>
#include <utility>

#include "platform/lock_slot.h"
#include "platform/watcher_handle.h"

namespace skrivo::test {

inline void join_watcher(platform::LockSlot<std::optional<platform::WatcherHandle>>& slot) {
  std::optional<platform::WatcherHandle> handle = std::exchange(*slot.lock(), std::nullopt);
  if (handle) handle->join();
}

}  // namespace skrivo::test
