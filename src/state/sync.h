// src/state/sync.h
//
// The small concurrency primitives the session services share, built on
// std::mutex and std::condition_variable (threads are std::threads; there is
// no async framework):
//
// - LockSlot<T>: a value behind an exclusive lock that remembers a failure
//   inside it. An exception that unwinds out of a held guard poisons the slot
//   for good; the value stays as the failed operation left it, and each caller
//   decides what a poisoned slot means for it (often the error
//   "poisoned lock: another task failed inside").
//
//     LockSlot<Settings> settings;
//     {
//       auto guard = settings.lock();
//       if (guard.poisoned()) return poisoned_lock_error();
//       guard->projects_dir = "/x";
//     }
//     Result<Settings> copy = settings.with([](Settings& s) { return s; });
//
// - Broadcast<T>: a broadcast channel with a ring of 64 items. Each receiver
//   sees every item sent after it subscribed, in order; one that falls more
//   than the ring behind loses the oldest items and learns how many on its
//   next receive. Sending with no receiver drops the item and is no error.
//   The ring holds an item only until every live receiver has taken it, and
//   nothing once no receiver is left.
//
// - Channel<T>: a bounded many-to-one channel (make_channel). Dropping every
//   sender closes it for the receiver; dropping the receiver closes it for the
//   senders. A Stop channel (capacity 1, carrying no data) tells a thread to
//   end. Receivers can share one Signal so that a thread waits on several
//   channels at once (wait_any).
//
// - WatcherHandle: move-only; owns the two stop senders of a running watcher
//   and its threads. stop() offers a stop message to each without waiting;
//   destroying the handle closes both stop channels and hands the threads to
//   a thread of their own that joins them, so nothing waits for the
//   watcher's work; join() waits.
//
// Everything here is safe to use from several threads, except that one
// Receiver or Guard belongs to one thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.h"

namespace skrivo::state {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

inline Error poisoned_lock_error() { return Error{kPoisonedLockText}; }

// ---------------------------------------------------------------------------
// LockSlot

template <class T>
class LockSlot {
 public:
  LockSlot() = default;
  explicit LockSlot(T value) : value_(std::move(value)) {}
  LockSlot(const LockSlot&) = delete;
  LockSlot& operator=(const LockSlot&) = delete;

  // Holds the slot's lock for its lifetime. The value is reachable also when
  // the slot is poisoned. An exception leaving the guard's scope poisons the
  // slot.
  class Guard {
   public:
    explicit Guard(LockSlot* slot)
        : slot_(slot), lock_(slot->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
    }

    bool poisoned() const { return slot_->poisoned_; }
    // Marks the slot poisoned, as a failure inside it would.
    void mark_poisoned() { slot_->poisoned_ = true; }

    T& value() { return slot_->value_; }
    T& operator*() { return slot_->value_; }
    T* operator->() { return &slot_->value_; }

   private:
    LockSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(this); }

  // Runs fn(T&) under the lock. A poisoned slot gives poisoned_lock_error()
  // without calling fn. fn's result comes back as a Result (a Result that fn
  // returns is passed on as it is). An exception out of fn poisons the slot
  // and propagates.
  template <class F>
  auto with(F&& fn) {
    using R = std::invoke_result_t<F, T&>;
    using Out = std::conditional_t<is_result<R>::value, R, Result<R>>;
    Guard guard = lock();
    if (guard.poisoned()) return Out(poisoned_lock_error());
    if constexpr (std::is_void_v<R>) {
      fn(guard.value());
      return Out();
    } else {
      return Out(fn(guard.value()));
    }
  }

  // Whether a failure ever happened inside the slot (takes the lock).
  bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  template <class R>
  struct is_result : std::false_type {};
  template <class R>
  struct is_result<Result<R>> : std::true_type {};

  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// ---------------------------------------------------------------------------
// Signal: a counter with a condition variable. Channels notify the signals
// attached to their receivers on every send and on closing, so one thread can
// wait for whichever of several channels moves first.

class Signal {
 public:
  void notify() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++generation_;
    }
    cv_.notify_all();
  }
  std::uint64_t generation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
  }
  // Waits until a notify after `seen` was read, or the deadline; true when
  // notified.
  template <class Clock, class Duration>
  bool wait_until(std::uint64_t seen, const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return generation_ != seen; });
  }
  void wait(std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return generation_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};

// ---------------------------------------------------------------------------
// Broadcast

inline constexpr std::size_t kBroadcastCapacity = 64;

template <class T>
struct BroadcastReceive {
  enum class Kind : std::uint8_t {
    kItem,     // item holds the next item
    kLagged,   // missed items were lost; the next receive gives the oldest kept
    kEmpty,    // nothing new (try_recv, or the wait timed out)
    kClosed,   // every sender is gone and everything was received
  };
  Kind kind = Kind::kEmpty;
  std::optional<T> item;
  std::uint64_t missed = 0;
};

// The bytes an item of a broadcast ring holds; types with heap parts give
// their own overload beside them (found by argument-dependent lookup).
template <class T>
std::size_t broadcast_item_bytes(const T& item) {
  return sizeof(item);
}

namespace detail {

template <class T>
struct BroadcastCore {
  explicit BroadcastCore(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t capacity;
  std::deque<T> ring;        // items with sequence numbers [next_seq - ring.size(), next_seq)
  std::uint64_t next_seq = 0;
  std::size_t held_bytes = 0;  // broadcast_item_bytes of the items in the ring
  std::size_t senders = 0;
  // The next sequence number each live receiver will take, by receiver.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cursors;  // (receiver id, next)
  std::uint64_t next_receiver_id = 0;
  std::vector<std::shared_ptr<Signal>> signals;  // of the receivers that have one

  std::size_t receivers() const { return cursors.size(); }

  void pop_front() {
    held_bytes -= broadcast_item_bytes(ring.front());
    ring.pop_front();
  }

  // Drops the items that every live receiver has taken (all of them when
  // there is no receiver).
  void trim() {
    std::uint64_t lowest = next_seq;
    for (const auto& cursor : cursors) lowest = std::min(lowest, cursor.second);
    while (!ring.empty() && next_seq - ring.size() < lowest) pop_front();
    if (ring.empty()) std::deque<T>().swap(ring);  // hands back the ring's blocks too
  }

  std::uint64_t& cursor(std::uint64_t id) {
    for (auto& c : cursors) {
      if (c.first == id) return c.second;
    }
    std::abort();  // a live receiver always has its cursor
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

// The sending end; copies share the channel. The channel closes for the
// receivers when the last sender is destroyed.
template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity = kBroadcastCapacity)
      : core_(std::make_shared<detail::BroadcastCore<T>>(capacity)) {
    core_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& other) : core_(other.core_) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    ++core_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() {
    std::vector<std::shared_ptr<Signal>> signals;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      if (--core_->senders != 0) return;
      signals = core_->signals;
    }
    core_->cv.notify_all();
    for (auto& s : signals) s->notify();
  }

  // Sends to every current receiver; returns how many there were (0: the item
  // was dropped).
  std::size_t send(T item) const {
    std::vector<std::shared_ptr<Signal>> signals;
    std::size_t receivers;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      receivers = core_->receivers();
      if (receivers == 0) return 0;
      core_->held_bytes += broadcast_item_bytes(item);
      core_->ring.push_back(std::move(item));
      ++core_->next_seq;
      if (core_->ring.size() > core_->capacity) core_->pop_front();
      signals = core_->signals;
    }
    core_->cv.notify_all();
    for (auto& s : signals) s->notify();
    return receivers;
  }

  // A receiver that sees the items sent from now on.
  BroadcastReceiver<T> subscribe(std::shared_ptr<Signal> signal = nullptr) const {
    return BroadcastReceiver<T>(core_, std::move(signal));
  }

  std::size_t receiver_count() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->receivers();
  }

  // What the ring holds now: items, and their broadcast_item_bytes.
  std::size_t held_items() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->ring.size();
  }
  std::size_t held_bytes() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->held_bytes;
  }

 private:
  std::shared_ptr<detail::BroadcastCore<T>> core_;
};

// Move-only; belongs to one thread at a time.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : core_(std::move(other.core_)), id_(other.id_), signal_(std::move(other.signal_)) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  // Leaves the channel; the items only this receiver still had to take are
  // freed.
  ~BroadcastReceiver() {
    if (!core_) return;
    std::deque<T> freed;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(core_->mutex);
    std::erase_if(core_->cursors, [&](const auto& c) { return c.first == id_; });
    if (signal_) std::erase(core_->signals, signal_);
    if (core_->cursors.empty()) {
      freed.swap(core_->ring);
      core_->held_bytes = 0;
    } else {
      core_->trim();
    }
  }

  // Never waits.
  BroadcastReceive<T> try_recv() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return take_locked();
  }
  // Waits until something is there, the channel closes, or `timeout` passes
  // (kEmpty).
  template <class Rep, class Period>
  BroadcastReceive<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->cv.wait_for(lock, timeout, [&] { return ready_locked(); });
    return take_locked();
  }
  // Waits until an item, a loss or the closing.
  BroadcastReceive<T> recv() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->cv.wait(lock, [&] { return ready_locked(); });
    return take_locked();
  }
  // True when a receive would not wait.
  bool ready() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return ready_locked();
  }

 private:
  friend class BroadcastSender<T>;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core, std::shared_ptr<Signal> signal)
      : core_(std::move(core)), signal_(std::move(signal)) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    id_ = core_->next_receiver_id++;
    core_->cursors.emplace_back(id_, core_->next_seq);
    if (signal_) core_->signals.push_back(signal_);
  }

  bool ready_locked() { return core_->cursor(id_) != core_->next_seq || core_->senders == 0; }

  BroadcastReceive<T> take_locked() {
    BroadcastReceive<T> r;
    std::uint64_t& next = core_->cursor(id_);
    const std::uint64_t oldest = core_->next_seq - core_->ring.size();
    if (next < oldest) {
      r.kind = BroadcastReceive<T>::Kind::kLagged;
      r.missed = oldest - next;
      next = oldest;
    } else if (next < core_->next_seq) {
      r.kind = BroadcastReceive<T>::Kind::kItem;
      const bool first = next == oldest;
      ++next;
      if (first && core_->cursors.size() == 1) {
        // The only receiver takes the item itself, out of the ring.
        core_->held_bytes -= broadcast_item_bytes(core_->ring.front());
        r.item = std::move(core_->ring.front());
        core_->ring.pop_front();
      } else {
        r.item = core_->ring[next - 1 - oldest];
      }
      if (first) core_->trim();
    } else if (core_->senders == 0) {
      r.kind = BroadcastReceive<T>::Kind::kClosed;
    }
    return r;
  }

  std::shared_ptr<detail::BroadcastCore<T>> core_;
  std::uint64_t id_ = 0;
  std::shared_ptr<Signal> signal_;
};

// ---------------------------------------------------------------------------
// Channel: bounded, many senders, one receiver.

enum class SendStatus : std::uint8_t { kSent, kFull, kClosed };

namespace detail {

template <class T>
struct ChannelCore {
  explicit ChannelCore(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable cv;  // receivers wait for items, senders for room
  std::size_t capacity;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<Signal> signal;  // the receiver's, when it has one
};

}  // namespace detail

template <class T>
class Receiver;

// Copies share the channel; it closes for the receiver when the last sender is
// destroyed or reset.
template <class T>
class Sender {
 public:
  Sender() = default;  // an empty sender: sends fail with kClosed
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    ++core_->senders;
  }
  Sender(const Sender& other) : Sender() {
    if (other.core_) *this = Sender(other.core_);
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    reset();
    core_ = std::move(other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this sender (closing the channel when it was the last).
  void reset() {
    if (!core_) return;
    std::shared_ptr<Signal> signal;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      if (--core_->senders == 0) signal = core_->signal;
    }
    core_->cv.notify_all();
    if (signal) signal->notify();
    core_.reset();
  }

  // Never waits.
  SendStatus try_send(T item) {
    if (!core_) return SendStatus::kClosed;
    std::shared_ptr<Signal> signal;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      if (!core_->receiver_alive) return SendStatus::kClosed;
      if (core_->queue.size() >= core_->capacity) return SendStatus::kFull;
      core_->queue.push_back(std::move(item));
      signal = core_->signal;
    }
    core_->cv.notify_all();
    if (signal) signal->notify();
    return SendStatus::kSent;
  }

  // Waits for room; false when the receiver is gone.
  bool send(T item) {
    if (!core_) return false;
    std::shared_ptr<Signal> signal;
    {
      std::unique_lock<std::mutex> lock(core_->mutex);
      core_->cv.wait(lock, [&] {
        return !core_->receiver_alive || core_->queue.size() < core_->capacity;
      });
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(item));
      signal = core_->signal;
    }
    core_->cv.notify_all();
    if (signal) signal->notify();
    return true;
  }

  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard<std::mutex> lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus : std::uint8_t { kItem, kEmpty, kClosed };

// Move-only; belongs to one thread.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Never waits. kItem fills *out; kClosed once every sender is gone and the
  // queue is empty.
  RecvStatus try_recv(T* out) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return take_locked(out);
  }
  template <class Rep, class Period>
  RecvStatus recv_for(T* out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->cv.wait_for(lock, timeout,
                       [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take_locked(out);
  }
  RecvStatus recv(T* out) {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->cv.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take_locked(out);
  }
  // True when a receive would not wait (an item is there, or the channel closed).
  bool ready() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return !core_->queue.empty() || core_->senders == 0;
  }

  // Notifies `signal` on every send to this channel and on its closing.
  void attach(std::shared_ptr<Signal> signal) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->signal = std::move(signal);
  }

 private:
  void close() {
    if (!core_) return;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->receiver_alive = false;
      core_->queue.clear();
    }
    core_->cv.notify_all();
    core_.reset();
  }

  RecvStatus take_locked(T* out) {
    if (!core_->queue.empty()) {
      *out = std::move(core_->queue.front());
      core_->queue.pop_front();
      core_->cv.notify_all();  // room for a waiting sender
      return RecvStatus::kItem;
    }
    return core_->senders == 0 ? RecvStatus::kClosed : RecvStatus::kEmpty;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A channel holding at most `capacity` (at least 1) items.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity == 0 ? 1 : capacity);
  Sender<T> sender(core);
  return {std::move(sender), Receiver<T>(std::move(core))};
}

// The message of a stop channel.
struct Stop {};

inline std::pair<Sender<Stop>, Receiver<Stop>> make_stop_channel() {
  return make_channel<Stop>(1);
}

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

// ---------------------------------------------------------------------------
// WatcherHandle

// What the owner of a running watcher keeps. Move-only. The watcher's thread
// ends at its next cycle after a stop message or the closing of its stop
// channel; its task as soon as its stop receive completes, which may be after
// the work it is doing. Nothing but join() waits for either.
class WatcherHandle {
 public:
  WatcherHandle() = default;
  WatcherHandle(Sender<Stop> thread_stop, Sender<Stop> task_stop,
                std::vector<std::thread> threads = {})
      : thread_stop(std::move(thread_stop)),
        task_stop(std::move(task_stop)),
        threads_(std::move(threads)) {}
  WatcherHandle(WatcherHandle&&) noexcept = default;
  WatcherHandle& operator=(WatcherHandle&& other) noexcept {
    if (this != &other) {
      release();
      thread_stop = std::move(other.thread_stop);
      task_stop = std::move(other.task_stop);
      threads_ = std::move(other.threads_);
    }
    return *this;
  }
  WatcherHandle(const WatcherHandle&) = delete;
  WatcherHandle& operator=(const WatcherHandle&) = delete;
  // Closes both stop channels; the threads are joined on a thread of their
  // own (detached, should none be started).
  ~WatcherHandle() { release(); }

  // Offers one stop message to the task, then one to the thread, without
  // waiting.
  void stop() {
    task_stop.try_send(Stop{});
    thread_stop.try_send(Stop{});
  }

  // Closes both stop channels without waiting for the threads.
  void close() {
    task_stop.reset();
    thread_stop.reset();
  }

  // Closes both stop channels and waits for the threads to end.
  void join() {
    close();
    for (std::thread& t : threads_) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
    release();
  }

  // Adds a thread that the handle owns.
  void adopt(std::thread thread) { threads_.push_back(std::move(thread)); }

  Sender<Stop> thread_stop;
  Sender<Stop> task_stop;

 private:
  void release() {
    close();
    std::vector<std::thread> running;
    for (std::thread& t : threads_) {
      if (!t.joinable()) continue;
      // The last owner may be one of the watcher's own threads.
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else {
        running.push_back(std::move(t));
      }
    }
    threads_.clear();
    if (running.empty()) return;
    auto threads = std::make_shared<std::vector<std::thread>>(std::move(running));
    try {
      std::thread([threads] {
        for (std::thread& t : *threads) t.join();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to join them on: they end on their own all the same.
      for (std::thread& t : *threads) t.detach();
    }
  }

  std::vector<std::thread> threads_;
};

}  // namespace skrivo::state
