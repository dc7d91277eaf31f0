// src/util/take.h
//
// take(value): a move when the caller owns `value`, a copy when it is const.
// Lets one template serve both the reading of records that stay (const) and
// of records that are taken apart (payloads moved instead of copied).
#pragma once

#include <type_traits>
#include <utility>

namespace skrivo {

template <class T>
std::remove_const_t<T> take(T& value) {
  if constexpr (std::is_const_v<T>) {
    return value;
  } else {
    return std::move(value);
  }
}

}  // namespace skrivo
