#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace skrivo::platform {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// The heap's memory advised for huge pages.
constexpr const char* kHeapSettings = "glibc.malloc.hugetlb=1";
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
