/*
 * Checks the shared AppState: what create loads, how the session watcher slot is replaced and
 * stopped, and what each operation does once a slot's lock is poisoned. A FakeWatcher gives a real
 * WatcherHandle whose two stop channels the test can read. Stop messages then show up as received
 * items, and dropped handles as closed channels. Events go through a sender that subscribers and
 * copies share.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.h"

namespace skrivo::state {

// The view cache's real type lives with the session loader; any complete type
// serves to fill the slot here.
struct SessionViewCache {
  int entry = 0;
};

namespace {

using namespace std::chrono_literals;

// The exact error text every operation on a poisoned slot must return.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// A watcher stand-in: the ends of its two stop channels, kept by the test.
struct FakeWatcher {
  // The handle holds the sending ends; the test keeps the receivers to see whether a stop was sent
  // or the senders were dropped.
  platform::WatcherHandle handle;
  platform::Receiver<platform::Stop> thread_rx;
  platform::Receiver<platform::Stop> task_rx;

  static FakeWatcher start() {
    auto [thread_tx, thread_rx] = platform::make_stop_channel();
    auto [task_tx, task_rx] = platform::make_stop_channel();
    return FakeWatcher{platform::WatcherHandle(std::move(thread_tx), std::move(task_tx)),
                       std::move(thread_rx), std::move(task_rx)};
  }
};

// A non-blocking read: kItem when a stop is waiting, kEmpty when nothing is waiting but the sender
// lives, kClosed when nothing is waiting and the sender is gone.
platform::RecvStatus stop_of(platform::Receiver<platform::Stop>& rx) {
  platform::Stop s;
  return rx.try_recv(&s);
}

TEST(AppState, StartsEmptyWithSettingsFromTheFile) {
  test::TempDir dir;
  // Pointing XDG_CONFIG_HOME at the temp folder makes create read skrivo/settings.json from there.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  test::write_file(dir.path() / "skrivo" / "settings.json", R"({"wsl_distros": ["Ubuntu"]})");
  std::shared_ptr<AppState> state = AppState::create();
  EXPECT_EQ(state->settings.lock()->wsl_distros, std::vector<std::string>{"Ubuntu"});
  EXPECT_FALSE(*state->session_watcher.lock());
  EXPECT_FALSE(*state->picker_watcher.lock());
  EXPECT_FALSE(*state->current_session.lock());
  EXPECT_FALSE(*state->view_cache.lock());
  EXPECT_FALSE(*state->discovery_cache.lock());
  EXPECT_FALSE(*state->names_cache.lock());
  EXPECT_EQ(state->events.receiver_count(), 0u);
  // With no subscribers a send reaches nobody and returns 0.
  EXPECT_EQ(state->events.send(AppEvent{"picker-refresh", "{}"}), 0u);

  test::write_file(dir.path() / "skrivo" / "settings.json", "{not json");
  // A file that is not valid JSON yields default Settings rather than a failure.
  EXPECT_EQ(AppState::create()->settings.lock().value(), Settings{});
}

TEST(AppState, WatchAThenBThenUnwatch) {
  auto state = AppState::create(Settings{});
  FakeWatcher a = FakeWatcher::start();
  FakeWatcher b = FakeWatcher::start();

  // Stopping an empty slot succeeds, so it is valid to call before any watch.
  ASSERT_TRUE(stop_session_watcher(*state).ok());  // nothing watched yet
  ASSERT_TRUE(replace_session_watcher(*state, std::move(a.handle)).ok());
  set_current_session(*state, "/p/a.jsonl", true);
  *state->view_cache.lock() = std::make_shared<SessionViewCache>();

  // Stopping sends one stop on each channel and then drops the handle, so the second read of the
  // thread channel finds it closed.
  ASSERT_TRUE(stop_session_watcher(*state).ok());
  EXPECT_EQ(stop_of(a.task_rx), platform::RecvStatus::kItem);
  EXPECT_EQ(stop_of(a.thread_rx), platform::RecvStatus::kItem);
  EXPECT_EQ(stop_of(a.thread_rx), platform::RecvStatus::kClosed);
  ASSERT_TRUE(replace_session_watcher(*state, std::move(b.handle)).ok());
  EXPECT_TRUE(*state->session_watcher.lock());
  EXPECT_EQ(stop_of(b.task_rx), platform::RecvStatus::kEmpty);  // B runs on
  // Watching keeps the current session and the view cache.
  EXPECT_EQ((*state->current_session.lock())->path, "/p/a.jsonl");
  EXPECT_TRUE(*state->view_cache.lock());

  // Unwatching clears the session and the cache first and stops the watcher last.
  clear_current_session(*state);
  clear_session_cache(*state);
  ASSERT_TRUE(stop_session_watcher(*state).ok());
  EXPECT_FALSE(*state->session_watcher.lock());
  EXPECT_FALSE(*state->current_session.lock());
  EXPECT_FALSE(*state->view_cache.lock());
  EXPECT_EQ(stop_of(b.task_rx), platform::RecvStatus::kItem);
}

TEST(AppState, ReplaceClosesTheOldHandleWithoutAStopMessage) {
  auto state = AppState::create(Settings{});
  FakeWatcher a = FakeWatcher::start();
  FakeWatcher b = FakeWatcher::start();
  ASSERT_TRUE(replace_session_watcher(*state, std::move(a.handle)).ok());
  ASSERT_TRUE(replace_session_watcher(*state, std::move(b.handle)).ok());
  // Replacing drops A's handle with no stop sent, so both of its channels read closed rather than
  // showing an item.
  EXPECT_EQ(stop_of(a.task_rx), platform::RecvStatus::kClosed);
  EXPECT_EQ(stop_of(a.thread_rx), platform::RecvStatus::kClosed);
  EXPECT_EQ(stop_of(b.task_rx), platform::RecvStatus::kEmpty);
}

// What each operation answers once a failure happened inside its slot.
TEST(AppState, PoisonTable) {
  {
    SCOPED_TRACE("current_session: set and clear do nothing, no error");
    auto state = AppState::create(Settings{});
    set_current_session(*state, "/old", false);
    // Marks the slot as if a task had failed while holding its lock.
    state->current_session.lock().mark_poisoned();
    set_current_session(*state, "/new", true);
    EXPECT_EQ((*state->current_session.lock())->path, "/old");
    clear_current_session(*state);
    // Clearing a poisoned session slot leaves its value in place.
    EXPECT_TRUE(*state->current_session.lock());
  }
  {
    SCOPED_TRACE("view_cache: clear does nothing, no error");
    auto state = AppState::create(Settings{});
    *state->view_cache.lock() = std::make_shared<SessionViewCache>();
    state->view_cache.lock().mark_poisoned();
    clear_session_cache(*state);
    EXPECT_TRUE(*state->view_cache.lock());
  }
  {
    SCOPED_TRACE("session_watcher: stop fails; replace fails and ends the new watcher");
    auto state = AppState::create(Settings{});
    FakeWatcher a = FakeWatcher::start();
    ASSERT_TRUE(replace_session_watcher(*state, std::move(a.handle)).ok());
    state->session_watcher.lock().mark_poisoned();
    Result<void> stopped = stop_session_watcher(*state);
    // A poisoned watcher slot makes stop fail before it reaches A, so A's channel stays open and
    // empty.
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), kPoisoned);
    EXPECT_EQ(stop_of(a.task_rx), platform::RecvStatus::kEmpty);  // A was not touched

    FakeWatcher b = FakeWatcher::start();
    Result<void> replaced = replace_session_watcher(*state, std::move(b.handle));
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error(), kPoisoned);
    // The new handle B is dropped when replace fails, so its channels close with no stop sent.
    EXPECT_EQ(stop_of(b.task_rx), platform::RecvStatus::kClosed);
    EXPECT_EQ(stop_of(b.thread_rx), platform::RecvStatus::kClosed);
  }
  {
    SCOPED_TRACE("unwatch on a poisoned watcher slot still empties the rest");
    auto state = AppState::create(Settings{});
    set_current_session(*state, "/a", true);
    *state->view_cache.lock() = std::make_shared<SessionViewCache>();
    state->session_watcher.lock().mark_poisoned();
    clear_current_session(*state);
    clear_session_cache(*state);
    // The clears ran before the failing stop and only touch their own slots, so they still empty
    // them.
    EXPECT_FALSE(stop_session_watcher(*state).ok());
    EXPECT_FALSE(*state->current_session.lock());
    EXPECT_FALSE(*state->view_cache.lock());
  }
}

TEST(AppState, EventsReachEverySubscriber) {
  auto state = AppState::create(Settings{});
  EventReceiver rx = state->events.subscribe();
  // The copy reaches the same subscriber, so its send counts one receiver.
  EventSender copy = state->events;  // watchers keep a copy of the sender
  EXPECT_EQ(copy.send(AppEvent{"session-update", R"({"a":1})"}), 1u);
  // Waits up to one second; item stays empty if nothing arrives in time.
  auto got = rx.recv_for(1s);
  ASSERT_TRUE(got.item);
  EXPECT_EQ(got.item->name, "session-update");
  EXPECT_EQ(got.item->payload, R"({"a":1})");
}

}  // namespace
}  // namespace skrivo::state
