#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace skrivo::platform {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// The heap's memory advised for huge pages. The C library advises a
// thread's heap only as far as it was made in one piece: grown a page at a
// time, as it is by default, a thread's heap takes a fault per 4 KiB and a
// change of its mapping (which stalls every thread's faults) per growth.
// Each new heap is therefore made with 16 MiB to spare, advised at once.
// The same amount of freed memory is kept at the end of each heap for its
// next requests: a larger pad made the threads' reading faster still, but
// kept so much freed memory that a session of a million tiny lines peaked
// at half as much again.
constexpr const char* kHeapSettings = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=16777216";
// Set beside the settings, so that the second run knows they are its own.
constexpr const char* kRestarted = "SKRIVO_HEAP_SETTINGS";

}  // namespace

void release_free_memory() { malloc_trim(0); }

void restart_with_heap_settings(char** argv) {
  if (std::getenv(kRestarted) != nullptr) {
    ::unsetenv(kRestarted);
    const char* tunables = std::getenv(kTunables);
    if (tunables != nullptr && std::strcmp(tunables, kHeapSettings) == 0) ::unsetenv(kTunables);
    return;
  }
  if (std::getenv(kTunables) != nullptr || argv == nullptr || argv[0] == nullptr) return;
  ::setenv(kTunables, kHeapSettings, 1);
  ::setenv(kRestarted, "1", 1);
  ::execv("/proc/self/exe", argv);
  // Not started again: the defaults stay, and so does the environment.
  ::unsetenv(kRestarted);
  ::unsetenv(kTunables);
}

}  // namespace skrivo::platform
