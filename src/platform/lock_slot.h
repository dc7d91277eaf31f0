// src/platform/lock_slot.h
//
// LockSlot<T>: a value behind an exclusive lock that remembers a failure
// inside it. An exception that unwinds out of a held guard poisons the slot
// for good; the value stays as the failed operation left it, and each caller
// decides what a poisoned slot means for it (often the error
// "poisoned lock: another task failed inside").
//
//   LockSlot<Settings> settings;
//   {
//     auto guard = settings.lock();
//     if (guard.poisoned()) return poisoned_lock_error();
//     guard->projects_dir = "/x";
//   }
//   Result<Settings> copy = settings.with([](Settings& s) { return s; });
//
// Built on std::mutex and std::condition_variable (threads are std::threads;
// there is no async framework).
//
// Safe to use from several threads, except that one Guard belongs to one
// thread at a time.
#pragma once

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace skrivo::platform {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

inline Error poisoned_lock_error() { return Error{kPoisonedLockText}; }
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

}  // namespace skrivo::platform
