/*
 * Checks the thread tools that other code builds on. LockSlot guards one value behind a lock and
 * becomes poisoned for good once a callback throws inside it. BroadcastSender copies each item to
 * every subscribed receiver through a ring of at most 64 items, and it frees an item once every
 * live receiver has taken it. Channels are bounded queues that either end can close, and wait_any
 * sleeps on one shared Signal that the attached receivers wake. WatcherHandle owns two stop
 * senders and the worker threads, so it can stop them, join them, or drop them without waiting.
 */
#include "platform/broadcast.h"
#include "platform/channel.h"
#include "platform/lock_slot.h"
#include "platform/watcher_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "state/app_state.h"  // AppEvent
#include "support/wait_any.h"

namespace skrivo::platform {
namespace {

using namespace std::chrono_literals;
using state::AppEvent;

// The throw passes through `with` to the caller. The value keeps the partial write (2), and the
// poison flag is still set on the next `lock()`, so a failure is never silently forgotten.
TEST(LockSlot, ExceptionInsideHeldLockPoisonsForGood) {
  LockSlot<int> slot(1);
  EXPECT_THROW(slot.with([](int& v) {
    v = 2;
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  auto guard = slot.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 2);  // left as the failed operation left it
}

// The slot is poisoned through a guard, so the callback is never called and `with` answers with a
// fixed error text instead of running it.
TEST(LockSlot, WithAnswersThePoisonedTextWithoutRunning) {
  LockSlot<std::string> slot("a");
  slot.lock().mark_poisoned();
  bool ran = false;
  Result<std::size_t> r = slot.with([&](std::string& s) {
    ran = true;
    return s.size();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(ran);
}

// A callback that returns a Result comes back as that same Result, not nested in another one. A
// void callback gives Result<void>. Returning an Error, as opposed to throwing one, does not
// poison the slot.
TEST(LockSlot, WithPassesOnAResultAndVoid) {
  LockSlot<int> slot(5);
  Result<int> inner = slot.with([](int& v) -> Result<int> { return Error{std::to_string(v)}; });
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error(), "5");
  Result<void> done = slot.with([](int& v) { v = 6; });
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(*slot.lock(), 6);
  EXPECT_FALSE(slot.is_poisoned());
}

// Item 0 reaches no one and is not kept for later subscribers. After 70 sends into a 64-item ring,
// items 1 to 6 are gone, so the first read reports kLagged with missed = 70 - 64 = 6 and reading
// then resumes at 7.
TEST(Broadcast, LaggingReceiverSeesNewest64AndHowManyItLost) {
  BroadcastSender<int> sender;
  EXPECT_EQ(sender.send(0), 0u);  // no receiver yet: dropped, no error
  BroadcastReceiver<int> rx = sender.subscribe();
  for (int i = 1; i <= 70; ++i) sender.send(i);
  BroadcastReceive<int> first = rx.try_recv();
  EXPECT_EQ(first.kind, BroadcastReceive<int>::Kind::kLagged);
  EXPECT_EQ(first.missed, 6u);
  for (int want = 7; want <= 70; ++want) {
    BroadcastReceive<int> r = rx.try_recv();
    ASSERT_EQ(r.kind, BroadcastReceive<int>::Kind::kItem);
    EXPECT_EQ(*r.item, want);
  }
  EXPECT_EQ(rx.try_recv().kind, BroadcastReceive<int>::Kind::kEmpty);
  sender.send(71);  // goes on receiving after the loss
  EXPECT_EQ(*rx.try_recv().item, 71);
}

// The sender sits in a unique_ptr so another thread can destroy it while receivers still exist.
// That destruction wakes the blocked `recv()` with kClosed.
TEST(Broadcast, EveryReceiverGetsEachItemAndClosingIsReported) {
  auto sender = std::make_unique<BroadcastSender<std::string>>();
  BroadcastReceiver<std::string> a = sender->subscribe();
  BroadcastReceiver<std::string> b = sender->subscribe();
  EXPECT_EQ(sender->send("x"), 2u);
  EXPECT_EQ(*a.recv_for(1s).item, "x");
  EXPECT_EQ(*b.recv_for(1s).item, "x");
  std::thread late([&] { sender.reset(); });
  EXPECT_EQ(a.recv().kind, BroadcastReceive<std::string>::Kind::kClosed);
  late.join();
}

// Destroying a receiver unsubscribes it, so `send` counts no one afterwards.
TEST(Broadcast, DroppedReceiverNoLongerCounts) {
  BroadcastSender<int> sender;
  {
    BroadcastReceiver<int> rx = sender.subscribe();
    EXPECT_EQ(sender.receiver_count(), 1u);
  }
  EXPECT_EQ(sender.send(1), 0u);
}

// Each payload is 1 << 18 = 262144 bytes, so 64 sends hold at least 64 * 262144 bytes. An item is
// released only when every live receiver has taken it: after a takes 64 and b takes 10, 64 - 10 =
// 54 remain. Once b is dropped, a is the only receiver and has taken everything, so nothing is
// held.
TEST(Broadcast, RingLetsGoOfWhatEveryLiveReceiverTook) {
  BroadcastSender<AppEvent> sender;
  const std::string large(1 << 18, 'x');
  auto a = std::make_unique<BroadcastReceiver<AppEvent>>(sender.subscribe());
  auto b = std::make_unique<BroadcastReceiver<AppEvent>>(sender.subscribe());
  for (int i = 0; i < 64; ++i) sender.send(AppEvent{"session-update", large});
  EXPECT_GE(sender.held_bytes(), 64u * large.size());
  for (int i = 0; i < 64; ++i) ASSERT_EQ(a->try_recv().item->payload, large);
  // b has taken nothing yet: everything stays for it.
  EXPECT_EQ(sender.held_items(), 64u);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(b->try_recv().item->payload, large);
  EXPECT_EQ(sender.held_items(), 54u);
  // b leaves: nobody is behind, the ring is empty.
  b.reset();
  EXPECT_EQ(sender.held_bytes(), 0u);
  EXPECT_EQ(sender.held_items(), 0u);

  // One receiver that took all 64 and then left leaves nothing either; one
  // that left without taking anything frees what it never took.
  for (int i = 0; i < 64; ++i) sender.send(AppEvent{"session-update", large});
  for (int i = 0; i < 64; ++i) ASSERT_EQ(a->try_recv().kind, BroadcastReceive<AppEvent>::Kind::kItem);
  EXPECT_EQ(sender.held_bytes(), 0u);
  for (int i = 0; i < 64; ++i) sender.send(AppEvent{"session-update", large});
  a.reset();
  EXPECT_EQ(sender.held_bytes(), 0u);
  EXPECT_EQ(sender.send(AppEvent{"session-update", large}), 0u);
  EXPECT_EQ(sender.held_bytes(), 0u);
}

// The fast receiver takes each item as soon as it is sent, but the ring still keeps 64 items for
// the slow one. Of 100 sends the slow receiver lost 100 - 64 = 36 and resumes at 37. Taking 37
// frees it, because fast already had it, which leaves 63.
TEST(Broadcast, FreeingKeepsTheLagReportOfASlowReceiver) {
  BroadcastSender<int> sender;
  BroadcastReceiver<int> fast = sender.subscribe();
  BroadcastReceiver<int> slow = sender.subscribe();
  for (int i = 1; i <= 100; ++i) {
    sender.send(i);
    ASSERT_EQ(*fast.try_recv().item, i);
  }
  EXPECT_EQ(sender.held_items(), 64u);  // kept for the slow one
  BroadcastReceive<int> lost = slow.try_recv();
  ASSERT_EQ(lost.kind, BroadcastReceive<int>::Kind::kLagged);
  EXPECT_EQ(lost.missed, 36u);
  EXPECT_EQ(*slow.try_recv().item, 37);
  EXPECT_EQ(sender.held_items(), 63u);
}

// With capacity 1 the second offer is refused as kFull and is not queued. Resetting the sender
// makes the drained receiver report kClosed. A receiver destroyed in its own scope makes the next
// send report kClosed.
TEST(Channel, BoundedAndClosedFromEitherEnd) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_EQ(tx.try_send(1), SendStatus::kSent);
  EXPECT_EQ(tx.try_send(2), SendStatus::kFull);
  int v = 0;
  EXPECT_EQ(rx.try_recv(&v), RecvStatus::kItem);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(rx.try_recv(&v), RecvStatus::kEmpty);
  tx.reset();
  EXPECT_EQ(rx.try_recv(&v), RecvStatus::kClosed);

  auto [tx2, rx2] = make_channel<int>(4);
  { Receiver<int> gone = std::move(rx2); }
  EXPECT_EQ(tx2.try_send(1), SendStatus::kClosed);
}

// Both receivers attach the same Signal, so an item on either one, or a closed sender, wakes
// `wait_any`. It returns true when something arrived before the deadline. It leaves the item in
// place, and the `try_recv` after it then takes the item.
TEST(Channel, WaitAnyWakesOnStopAndOnChange) {
  auto signal = std::make_shared<Signal>();
  auto [stop_tx, stop_rx] = make_stop_channel();
  auto [change_tx, change_rx] = make_channel<std::string>(8);
  stop_rx.attach(signal);
  change_rx.attach(signal);
  const auto far = std::chrono::steady_clock::now() + 10s;

  std::thread changer([&] { change_tx.try_send("a.jsonl"); });
  ASSERT_TRUE(wait_any(*signal, far, stop_rx, change_rx));
  changer.join();
  std::string changed;
  EXPECT_EQ(change_rx.try_recv(&changed), RecvStatus::kItem);
  EXPECT_EQ(changed, "a.jsonl");

  std::thread stopper([&] { stop_tx.try_send(Stop{}); });
  ASSERT_TRUE(wait_any(*signal, far, stop_rx, change_rx));
  stopper.join();
  Stop stop;
  EXPECT_EQ(stop_rx.try_recv(&stop), RecvStatus::kItem);

  // Nothing moves: the wait ends at its deadline.
  EXPECT_FALSE(wait_any(*signal, std::chrono::steady_clock::now() + 20ms, stop_rx, change_rx));
  // Dropping the stop sender wakes the waiter too.
  std::thread closer([&] { stop_tx.reset(); });
  ASSERT_TRUE(wait_any(*signal, far, stop_rx, change_rx));
  closer.join();
  EXPECT_EQ(stop_rx.try_recv(&stop), RecvStatus::kClosed);
}

// `stop()` offers a Stop on both channels, which is why task_rx holds one. The handle is moved
// first, so only the moved-to handle owns the senders and the thread.
TEST(WatcherHandle, StopMessagesThenDestructionClosesWithoutWaiting) {
  auto [thread_tx, thread_rx] = make_stop_channel();
  auto [task_tx, task_rx] = make_stop_channel();
  std::atomic<int> ended{0};
  std::promise<void> work_done;
  std::shared_future<void> work = work_done.get_future().share();
  std::vector<std::thread> threads;
  // A thread busy with work that its stop does not interrupt.
  threads.emplace_back([&ended, work, rx = std::move(thread_rx)]() mutable {
    work.wait();
    Stop s;
    while (rx.recv_for(&s, 100ms) == RecvStatus::kEmpty) {
    }
    ++ended;
  });
  {
    WatcherHandle handle(std::move(thread_tx), std::move(task_tx), std::move(threads));
    WatcherHandle moved = std::move(handle);
    moved.stop();
    moved.stop();  // the channels hold one message; a second offer is no error
    Stop s;
    EXPECT_EQ(task_rx.try_recv(&s), RecvStatus::kItem);
  }
  // Destroyed while the thread still works: nothing waited for it.
  EXPECT_EQ(ended.load(), 0);
  Stop s;
  EXPECT_EQ(task_rx.try_recv(&s), RecvStatus::kClosed);
  work_done.set_value();
  for (int i = 0; i < 1000 && ended.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ended.load(), 1);
}

// `join` must end the thread's wait on its channel, by a Stop or by closing it, and then wait out
// the extra 50 ms, so ended is 1 as soon as `join` returns.
TEST(WatcherHandle, JoinWaitsForTheThreads) {
  auto [thread_tx, thread_rx] = make_stop_channel();
  auto [task_tx, task_rx] = make_stop_channel();
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&ended, rx = std::move(thread_rx)]() mutable {
    Stop s;
    while (rx.recv_for(&s, 100ms) == RecvStatus::kEmpty) {
    }
    std::this_thread::sleep_for(50ms);
    ++ended;
  });
  WatcherHandle handle(std::move(thread_tx), std::move(task_tx), std::move(threads));
  handle.join();
  EXPECT_EQ(ended.load(), 1);
}

}  // namespace
}  // namespace skrivo::platform
