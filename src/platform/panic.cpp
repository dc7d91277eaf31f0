/*
 * Reports unrecoverable errors through one process-wide hook and makes the other ways the process
 * dies print the same report and exit with kPanicExitCode. panic() fills a PanicInfo with a
 * tree-relative source location, runs the hook, then throws Panic; on_terminate and
 * report_task_failure recognise a Panic and skip reporting it again, and report any other
 * exception at kUnknownLocation. The signal handler cannot build strings, so it writes fixed text.
 * install_fatal_handlers wires the terminate handler and the signal handlers.
 */
#include "platform/panic.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace skrivo::platform {
namespace {

// Starts as panic_hook, so reports work before any set_panic_hook; atomic so a hook stored on one
// thread is seen by panics on another.
std::atomic<PanicHook> g_hook{&panic_hook};

// Source paths are reported from the top of the tree ("src/app/run.cpp"),
// whatever folder the build ran in.
std::string tree_relative(std::string_view file) {
  // The last "/src/" wins: "/home/b/src/x/src/app/run.cpp" gives "src/app/run.cpp"; a path without
  // one is kept whole.
  const std::size_t at = file.rfind("/src/");
  if (at != std::string_view::npos) return std::string(file.substr(at + 1));
  return std::string(file);
}

void write_all(int fd, const char* data, std::size_t size) {
  // write may take only part of the buffer, so it loops; an interrupted write is retried, and any
  // other error drops the rest, as there is nowhere left to report it.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

constexpr PanicLocation kUnknownLocation{"<unknown>", 0, 0};

[[noreturn]] void on_terminate() {
  std::string message = "terminate called without an active exception";
  // Inside a terminate handler this is the exception that was in flight; it is null when
  // std::terminate was called directly, leaving the default message.
  if (std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const Panic&) {
      // Already reported where it was raised.
      std::fflush(nullptr);
      // _Exit runs no atexit handlers or static destructors and does not flush stdio, hence the
      // flush first.
      std::_Exit(kPanicExitCode);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  g_hook.load()(PanicInfo{message, kUnknownLocation});
  std::fflush(nullptr);
  std::_Exit(kPanicExitCode);
}

// Only async-signal-safe calls from here on.
void on_fatal_signal(int signal_number) {
  const char* name = "a fatal signal";
  switch (signal_number) {
    case SIGSEGV:
      name = "SIGSEGV";
      break;
    case SIGBUS:
      name = "SIGBUS";
      break;
    case SIGILL:
      name = "SIGILL";
      break;
    case SIGFPE:
      name = "SIGFPE";
      break;
    case SIGABRT:
      name = "SIGABRT";
      break;
    default:
      break;
  }
  // The same form panic_text gives for an unknown location, spelled out because building strings
  // allocates, which a signal handler must not do.
  constexpr char kHead[] = "PANIC: panicked at <unknown>:0:0:\nfatal signal ";
  constexpr char kTail[] = "\n  at <unknown>:0:0\n";
  write_all(2, kHead, sizeof kHead - 1);
  write_all(2, name, std::strlen(name));
  write_all(2, kTail, sizeof kTail - 1);
  _exit(kPanicExitCode);
}

}  // namespace

std::string panic_text(const PanicInfo& info) {
  const std::string where = info.location.file + ":" + std::to_string(info.location.line) + ":" +
                            std::to_string(info.location.column);
  std::string text = "PANIC: panicked at " + where;
  // With an empty message the report is just "PANIC: panicked at f:1:2" and "  at f:1:2".
  if (!info.message.empty()) text += ":\n" + info.message;
  text += "\n  at " + where + "\n";
  return text;
}

void panic_hook(const PanicInfo& info) {
  const std::string text = panic_text(info);
  write_all(2, text.data(), text.size());
}

// Passing null restores the default hook instead of leaving none.
void set_panic_hook(PanicHook hook) { g_hook.store(hook != nullptr ? hook : &panic_hook); }

void panic(std::string message, std::source_location where) {
  PanicInfo info{std::move(message),
                 PanicLocation{tree_relative(where.file_name()), where.line(), where.column()}};
  // The hook runs before the throw, so the report appears even if some caller catches and swallows
  // the Panic.
  g_hook.load()(info);
  throw Panic(std::move(info));
}

std::string report_task_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    // No hook call here: panic() already reported it when raised.
    return p.info().message;
  } catch (const std::exception& e) {
    g_hook.load()(PanicInfo{e.what(), kUnknownLocation});
    return e.what();
  } catch (...) {
    g_hook.load()(PanicInfo{"unknown exception", kUnknownLocation});
    return "unknown exception";
  }
}

void install_fatal_handlers() {
  std::set_terminate(&on_terminate);
  // A stack of its own, so that a stack overflow can still be reported.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = &on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action once the handler runs, so a second fault inside it
  // ends the process instead of re-entering.
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace skrivo::platform
