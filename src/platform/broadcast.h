// src/platform/broadcast.h
//
// Broadcast<T>: a broadcast channel with a ring of 64 items. Each receiver
// sees every item sent after it subscribed, in order; one that falls more
// than the ring behind loses the oldest items and learns how many on its
// next receive. Sending with no receiver drops the item and is no error.
// The ring holds an item only until every live receiver has taken it, and
// nothing once no receiver is left.
//
// Built on std::mutex and std::condition_variable (threads are std::threads;
// there is no async framework).
//
// Safe to use from several threads, except that one Receiver belongs to one
// thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/channel.h"

namespace skrivo::platform {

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

}  // namespace skrivo::platform
