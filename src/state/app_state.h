// src/state/app_state.h
//
// AppState: the one piece of mutable state the whole process shares, made
// once at start and handed around as std::shared_ptr<AppState>. Every slot has
// its own lock (LockSlot, see platform/lock_slot.h); the event sender needs none. No
// operation here holds two slot locks at once.
//
// The cache slots hold types of the modules that fill them, declared here only
// by name and kept in std::shared_ptr (null = empty), so this header includes
// none of those modules:
//   SessionViewCache                        state/loading.h
//   SessionMetaCache, DiscoveryCache,
//   NamesCache                              state/discovery.h
//
// What a poisoned slot means is each operation's choice; where it is an error
// the text is kPoisonedLockText ("poisoned lock: another task failed inside").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/broadcast.h"
#include "platform/lock_slot.h"
#include "platform/watcher_handle.h"
#include "state/settings.h"
#include "util/result.h"

namespace skrivo::state {

struct SessionViewCache;
struct SessionMetaCache;
struct DiscoveryCache;
struct NamesCache;

// The session last loaded, or last re-parsed by the session watcher.
struct CurrentSession {
  std::string path;  // exactly as the loader or watcher was given it
  bool ongoing = false;
};

// One item of the events channel.
struct AppEvent {
  std::string name;     // "session-update" or "picker-refresh"
  std::string payload;  // JSON text
};

// What an event holds in the events ring.
inline std::size_t broadcast_item_bytes(const AppEvent& event) {
  return sizeof(event) + event.name.capacity() + event.payload.capacity();
}

using EventSender = platform::BroadcastSender<AppEvent>;
using EventReceiver = platform::BroadcastReceiver<AppEvent>;

struct AppState {
  EventSender events;  // 64 items; no receiver at start
  platform::LockSlot<std::optional<platform::WatcherHandle>> session_watcher;
  platform::LockSlot<std::optional<platform::WatcherHandle>> picker_watcher;
  platform::LockSlot<std::shared_ptr<SessionMetaCache>> meta_cache;  // null: the empty map
  platform::LockSlot<Settings> settings;
  platform::LockSlot<std::optional<CurrentSession>> current_session;
  platform::LockSlot<std::shared_ptr<DiscoveryCache>> discovery_cache;
  platform::LockSlot<std::shared_ptr<NamesCache>> names_cache;
  platform::LockSlot<std::shared_ptr<SessionViewCache>> view_cache;
  // Held for the whole of an unfiltered load or a watcher's re-parse, so they
  // run one after the other, while view_cache is held only to look at or
  // swap its entry (state/loading.h): clearing the cache or reading one
  // message never waits for a parse. The value is unused.
  platform::LockSlot<bool> view_cache_loading;
  // How often clear_session_cache ran; read and changed under view_cache's
  // lock, so that an entry brought up to date across a clear is dropped.
  std::uint64_t view_cache_clears = 0;

  // Every optional slot empty, no lock poisoned, the settings as given.
  explicit AppState(Settings initial_settings = {}) : settings(std::move(initial_settings)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The state at start: settings from read_settings() (the defaults when the
  // file is missing or bad, a bad one named on standard error). Never fails.
  static std::shared_ptr<AppState> create();
  static std::shared_ptr<AppState> create(Settings initial_settings);
};

// Records the current session; a poisoned slot is left alone.
void set_current_session(AppState& state, std::string path, bool ongoing);

// Empties the current session; a poisoned slot is left alone.
void clear_current_session(AppState& state);

// Empties the view cache; a poisoned slot is left alone.
void clear_session_cache(AppState& state);

// Takes the session watcher's handle out and, while still holding the lock,
// offers it a stop message and closes its stop channels. Succeeds on an empty
// slot; fails with the poisoned-lock text on a poisoned one. Returns without
// waiting for the watcher: its threads end on their own and are joined off
// the caller's path (WatcherHandle).
Result<void> stop_session_watcher(AppState& state);

// Stores a newly started watcher's handle. An old handle there is closed
// without a stop message. On a poisoned slot `handle` is discarded (ending
// its watcher) and the poisoned-lock text returned.
Result<void> replace_session_watcher(AppState& state, platform::WatcherHandle handle);

// The two operations above for any watcher slot (the session-list watcher's
// too).
Result<void> stop_watcher(platform::LockSlot<std::optional<platform::WatcherHandle>>& slot);
Result<void> replace_watcher(platform::LockSlot<std::optional<platform::WatcherHandle>>& slot,
                             platform::WatcherHandle handle);

}  // namespace skrivo::state
