#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/large_blocks.h"

namespace skrivo::platform {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// The freed memory each heap keeps at its end, and the room each new heap
// is made with. The C library advises a thread's heap for huge pages only
// as far as it was made in one piece: grown a page at a time, as it is by
// default, a thread's heap takes a fault per 4 KiB and a change of its
// mapping (which stalls every thread's faults) per growth. A larger pad
// made the threads' reading faster still, but kept so much freed memory
// that a session of a million tiny lines peaked at half as much again.
constexpr int kTopPad = 16 << 20;
// Set beside the settings, so that the second run knows they are its own.
constexpr const char* kRestarted = "SKRIVO_HEAP_SETTINGS";

// The settings: huge pages, the pad, and at most one heap per core and one
// more (the main heap counts): a parse reads on one thread per core while
// the thread that started it takes their work in, and with a heap fewer two
// of them took turns on one heap (the parse ran 8% slower on eight cores).
std::string heap_settings() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=" + std::to_string(kTopPad) +
         ":glibc.malloc.arena_max=" + std::to_string(cores + 1);
}

// The ReleasingFrees alive, and whether the heaps keep a pad to lift.
struct Releases {
  std::mutex mutex;
  int open = 0;
  bool padded = false;  // set once, before any thread starts
};

Releases& releases() {
  // Never destroyed: a thread may end its ReleasingFrees while the process
  // exits.
  static Releases* const state = new Releases;
  return *state;
}

}  // namespace

void release_free_memory() { malloc_trim(0); }

ReleasingFrees::ReleasingFrees() {
  Releases& state = releases();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (state.open++ == 0 && state.padded) mallopt(M_TOP_PAD, 0);
}

ReleasingFrees::~ReleasingFrees() {
  Releases& state = releases();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (--state.open > 0) return;
  release_free_memory();
  release_read_blocks();
  if (state.padded) mallopt(M_TOP_PAD, kTopPad);
}

void restart_with_heap_settings(char** argv) {
  const std::string settings = heap_settings();
  if (std::getenv(kRestarted) != nullptr) {
    ::unsetenv(kRestarted);
    const char* tunables = std::getenv(kTunables);
    if (tunables != nullptr && settings == tunables) {
      ::unsetenv(kTunables);
      releases().padded = true;
    }
    return;
  }
  if (std::getenv(kTunables) != nullptr || argv == nullptr || argv[0] == nullptr) return;
  ::setenv(kTunables, settings.c_str(), 1);
  ::setenv(kRestarted, "1", 1);
  ::execv("/proc/self/exe", argv);
  // Not started again: the defaults stay, and so does the environment.
  ::unsetenv(kRestarted);
  ::unsetenv(kTunables);
}

}  // namespace skrivo::platform
