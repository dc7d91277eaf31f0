#include "state/app_state.h"

#include <utility>

#include "platform/memory.h"

namespace skrivo::state {

std::shared_ptr<AppState> AppState::create() { return create(read_settings()); }

std::shared_ptr<AppState> AppState::create(Settings initial_settings) {
  return std::make_shared<AppState>(std::move(initial_settings));
}

void set_current_session(AppState& state, std::string path, bool ongoing) {
  auto slot = state.current_session.lock();
  if (slot.poisoned()) return;
  *slot = CurrentSession{std::move(path), ongoing};
}

void clear_current_session(AppState& state) {
  auto slot = state.current_session.lock();
  if (slot.poisoned()) return;
  slot->reset();
}

void clear_session_cache(AppState& state) {
  // What the closed session held goes back to the system, instead of
  // staying with the heaps for a parse that may never come.
  const platform::ReleasingFrees releasing;
  std::shared_ptr<SessionViewCache> dropped;  // freed after the lock is released
  auto slot = state.view_cache.lock();
  if (slot.poisoned()) return;
  dropped = std::move(*slot);
  slot->reset();
  ++state.view_cache_clears;
}

using WatcherSlot = platform::LockSlot<std::optional<platform::WatcherHandle>>;

Result<void> stop_watcher(WatcherSlot& slot) {
  // Declared before the guard, so the handle is let go after the lock is
  // released; the stop channels are closed while it is held.
  std::optional<platform::WatcherHandle> taken;
  auto guard = slot.lock();
  if (guard.poisoned()) return platform::poisoned_lock_error();
  taken = std::move(*guard);
  guard->reset();
  if (taken) {
    taken->stop();
    taken->close();
  }
  return {};
}

Result<void> replace_watcher(WatcherSlot& slot, platform::WatcherHandle handle) {
  std::optional<platform::WatcherHandle> old;  // let go after the lock is released
  auto guard = slot.lock();
  if (guard.poisoned()) {
    handle.close();
    old.emplace(std::move(handle));
    return platform::poisoned_lock_error();
  }
  if (*guard) {
    (*guard)->close();
    old = std::move(*guard);
  }
  *guard = std::move(handle);
  return {};
}

Result<void> stop_session_watcher(AppState& state) { return stop_watcher(state.session_watcher); }

Result<void> replace_session_watcher(AppState& state, platform::WatcherHandle handle) {
  return replace_watcher(state.session_watcher, std::move(handle));
}

}  // namespace skrivo::state
