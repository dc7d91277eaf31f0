// src/util/os_error.h
//
// How an operating-system error is passed on: the system's message followed
// by its code, "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace skrivo {

inline std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace skrivo
