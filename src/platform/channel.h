// src/platform/channel.h
//
// Channel<T>: a bounded many-to-one channel (make_channel). Dropping every
// sender closes it for the receiver; dropping the receiver closes it for the
// senders. A Stop channel (capacity 1, carrying no data) tells a thread to
// end. Receivers can share one Signal so that a thread waits on several
// channels at once; broadcast receivers (platform/broadcast.h) can share it
// too.
//
// Built on std::mutex and std::condition_variable (threads are std::threads;
// there is no async framework).
//
// Safe to use from several threads, except that one Receiver belongs to one
// thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace skrivo::platform {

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

}  // namespace skrivo::platform
