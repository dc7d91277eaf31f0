#include "watcher/watch_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

namespace skrivo::watcher {

using platform::Receiver;
using platform::RecvStatus;
using platform::Sender;
using platform::Stop;

void broadcast_event(const state::EventSender& events, const std::string& name,
                     const std::string& payload) {
  events.send(state::AppEvent{name, payload});
}

void settle_changes(platform::RecursiveWatcher* watcher, Receiver<Stop>& stop,
                    Sender<Change>& change, const WatcherTiming& timing,
                    const std::function<bool(const platform::FsEvent&)>& counts) {
  if (watcher == nullptr) return;
  const platform::SteadyClock& clock =
      timing.clock != nullptr ? *timing.clock : platform::real_steady_clock();
  std::optional<platform::SteadyClock::time_point> pending;
  for (;;) {
    Stop s;
    if (stop.try_recv(&s) != RecvStatus::kEmpty) return;
    std::optional<platform::FsEvent> event = watcher->next(timing.step);
    if (event && event->kind == platform::FsEvent::Kind::kChange && counts(*event)) {
      pending = clock.now();  // every counted change restarts the quiet period
      // A file being written fires a notification per write. Pausing lets the
      // kernel merge the repeats into one queued event, so a steady writer
      // costs a few wake-ups per second instead of one per write.
      clock.pause(std::min(timing.step / 2, timing.quiet / 10));
    }
    if (pending && clock.now() - *pending >= timing.quiet) {
      change.try_send(Change{});  // dropped when four are queued or nobody listens
      pending.reset();
    }
  }
}

StopOrChange::StopOrChange(Receiver<Stop> stop, Receiver<Change> change)
    : signal_(std::make_shared<platform::Signal>()),
      stop_(std::move(stop)),
      change_(std::move(change)),
      coin_(std::random_device{}()) {
  stop_.attach(signal_);
  change_.attach(signal_);
}

bool StopOrChange::next() {
  for (;;) {
    const std::uint64_t seen = signal_->generation();
    // Neither channel has priority when both are ready.
    coin_ = coin_ * 1103515245u + 12345u;
    const bool stop_first = (coin_ >> 16) & 1u;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == stop_first) {
        Stop s;
        if (stop_.try_recv(&s) != RecvStatus::kEmpty) return false;
      } else if (!change_closed_) {
        Change c;
        const RecvStatus got = change_.try_recv(&c);
        if (got == RecvStatus::kItem) return true;
        if (got == RecvStatus::kClosed) change_closed_ = true;
      }
    }
    signal_->wait(seen);
  }
}

WatcherChannels make_watcher_channels() {
  auto [thread_tx, thread_rx] = platform::make_stop_channel();
  auto [task_tx, task_rx] = platform::make_stop_channel();
  auto [change_tx, change_rx] = platform::make_channel<Change>(kChangeCapacity);
  return WatcherChannels{std::move(thread_tx), std::move(thread_rx), std::move(task_tx),
                         std::move(task_rx),   std::move(change_tx), std::move(change_rx)};
}

namespace {

template <class F>
std::thread spawn(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace

platform::WatcherHandle start_watcher_threads(
    WatcherChannels channels,
    std::function<void(Receiver<Stop>, Sender<Change>, const ReadyCall&)> watch_body,
    std::function<void(StopOrChange)> task_body) {
  std::vector<std::thread> threads;
  // The promise lives in the watch thread's closure: a body that ends without
  // calling ready (no watcher could be created) breaks it on the way out,
  // which ends the wait below as well.
  std::promise<void> ready;
  std::future<void> watching = ready.get_future();
  // The watch thread holds the only change sender: when it ends, the channel
  // closes and the event thread waits for its stop alone.
  threads.push_back(spawn([body = std::move(watch_body), stop = std::move(channels.thread_stop_rx),
                           change = std::move(channels.change_tx),
                           ready = std::move(ready)]() mutable {
    bool told = false;
    body(std::move(stop), std::move(change), [&] {
      if (told) return;
      told = true;
      ready.set_value();
    });
  }));
  threads.push_back(
      spawn([body = std::move(task_body),
             waiter = StopOrChange(std::move(channels.task_stop_rx),
                                   std::move(channels.change_rx))]() mutable {
        body(std::move(waiter));
      }));
  (void)watching.wait_for(kReadyWait);
  return platform::WatcherHandle(std::move(channels.thread_stop_tx),
                                 std::move(channels.task_stop_tx), std::move(threads));
}

}  // namespace skrivo::watcher
