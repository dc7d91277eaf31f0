// src/watcher/watch_loop.h
//
// What the session watcher and the session-list watcher share. A running
// watcher is two threads: the watch thread pulls change notifications and,
// once a counted change has been quiet for a second, offers one message to a
// small change channel (4 messages; more are dropped); the event thread waits
// for its stop or a change message and does the watcher's work. The caller
// keeps a WatcherHandle (platform/watcher_handle.h) that stops and joins both.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "platform/inotify_watcher.h"
#include "platform/steady_clock.h"
#include "platform/watcher_handle.h"
#include "state/app_state.h"
#include "watcher/page_emitter.h"

namespace skrivo::watcher {

// How long a change must be quiet before it is reported, and how long the
// watch thread waits for a notification in one cycle (which also bounds how
// long it takes to notice its stop). The quiet period is measured on `clock`
// (null: the real steady clock); the wait for a notification is always real.
// A clock given here must outlive the watcher.
struct WatcherTiming {
  std::chrono::milliseconds quiet{1000};
  std::chrono::milliseconds step{100};
  const platform::SteadyClock* clock = nullptr;
};

// A change message carries no data.
struct Change {};
inline constexpr std::size_t kChangeCapacity = 4;

// Copies name and payload into an AppEvent and sends it; with no receiver the
// event is dropped. Never fails.
void broadcast_event(const state::EventSender& events, const std::string& name,
                     const std::string& payload);

// The watch thread's body. `counts` decides whether a change event matters;
// error events never do. Ends on a stop message or the stop channel's
// closing, or at once when `watcher` is null.
void settle_changes(platform::RecursiveWatcher* watcher, platform::Receiver<platform::Stop>& stop,
                    platform::Sender<Change>& change, const WatcherTiming& timing,
                    const std::function<bool(const platform::FsEvent&)>& counts);

// The event thread's wait: true when a change message arrived, false when the
// stop came (a message or the closing). Once the change channel closes, only
// the stop is waited for. The two are looked at in a random order each time.
class StopOrChange {
 public:
  StopOrChange(platform::Receiver<platform::Stop> stop, platform::Receiver<Change> change);
  bool next();
  // Whether the stop has come (without taking it): work begun before it need
  // not be reported.
  bool stopping() { return stop_.ready(); }

 private:
  std::shared_ptr<platform::Signal> signal_;
  platform::Receiver<platform::Stop> stop_;
  platform::Receiver<Change> change_;
  bool change_closed_ = false;
  unsigned coin_;
};

// The channels of one watcher, and starting its two threads into a handle.
struct WatcherChannels {
  platform::Sender<platform::Stop> thread_stop_tx;
  platform::Receiver<platform::Stop> thread_stop_rx;
  platform::Sender<platform::Stop> task_stop_tx;
  platform::Receiver<platform::Stop> task_stop_rx;
  platform::Sender<Change> change_tx;
  platform::Receiver<Change> change_rx;
};
WatcherChannels make_watcher_channels();

// Called by a watch thread once its watches are in place.
using ReadyCall = std::function<void()>;

// How long starting a watcher waits at most for its watch thread to set up
// its watches. The folder budget bounds that walk; this bounds the caller's
// wait when the walk is slow all the same.
inline constexpr std::chrono::milliseconds kReadyWait{5000};

// Starts `watch_body` and `task_body` on threads of their own and returns the
// handle that owns them, once the watch body has called its ready call (or
// ended, or kReadyWait passed): a change made after the return is seen. A
// thread that cannot be started ends the process with "failed to spawn
// thread".
platform::WatcherHandle start_watcher_threads(
    WatcherChannels channels,
    std::function<void(platform::Receiver<platform::Stop>, platform::Sender<Change>,
                       const ReadyCall&)>
        watch_body,
    std::function<void(StopOrChange)> task_body);

}  // namespace skrivo::watcher
