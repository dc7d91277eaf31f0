// src/parser/boxed.h
//
// Boxed<T>: a value of T held in a heap block of its own, copied deeply,
// moved by pointer. A large record that is seldom present (the origin of a
// hook, the JSON payloads of a row) or much larger than the others in a list
// (an agent message among prompts and hooks) is boxed, so that every element
// of the list does not pay for it. A boxed value may be empty (moved from,
// or made with no value); reading an empty box is a bug.
#pragma once

#include <memory>
#include <utility>

namespace skrivo::parser {

template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: stands in for T
  Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) *this = Boxed(other);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  // Constness carries over to the value: a const box gives a const value.
  explicit operator bool() const { return value_ != nullptr; }
  T* get() { return value_.get(); }
  const T* get() const { return value_.get(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  void reset() { value_.reset(); }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace skrivo::parser
