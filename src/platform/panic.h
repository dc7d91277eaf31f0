// src/platform/panic.h
//
// Unrecoverable errors. `panic` reports one through the process-wide hook and
// then unwinds as a Panic exception: on the main thread it ends `run`, and
// main ends the process with exit code 101; inside a command task it ends
// that task only.
//
// The hook writes two lines to standard error:
//
//   PANIC: panicked at src/app/run.cpp:42:7:
//   argument is not valid Unicode: "\xFF"
//     at src/app/run.cpp:42:7
//
// install_fatal_handlers() makes the other ways a C++ program dies (an
// exception nobody catches, std::terminate, a fatal signal) print the same
// form and end the process with exit code 101.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>

namespace skrivo::platform {

inline constexpr int kPanicExitCode = 101;

struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct PanicInfo {
  std::string message;  // may be empty
  PanicLocation location;
};

// Thrown by panic() after the hook has run; carries what the hook saw.
class Panic : public std::exception {
 public:
  explicit Panic(PanicInfo info) : info_(std::move(info)) {}
  const char* what() const noexcept override { return info_.message.c_str(); }
  const PanicInfo& info() const { return info_; }

 private:
  PanicInfo info_;
};

using PanicHook = void (*)(const PanicInfo&);

// The two lines the hook writes, each ending in a line feed.
std::string panic_text(const PanicInfo& info);

// Writes panic_text(info) to standard error in one write.
void panic_hook(const PanicInfo& info);

// Replaces the process-wide hook (the previous one is dropped, not chained).
// Without a call, panics are reported by panic_hook.
void set_panic_hook(PanicHook hook);

// Reports `message` at `where` through the hook, then throws Panic.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Runs the hook for an exception caught at a task's edge: a Panic was
// reported when it was raised; anything else is reported now, without a
// known location. Returns the message.
std::string report_task_failure(std::exception_ptr error);

// std::terminate and the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) print a panic report and end the process with exit code 101.
void install_fatal_handlers();

}  // namespace skrivo::platform
