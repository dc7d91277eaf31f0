// bench/bench_odd.cpp
//
// odd DIR: the peak memory of `session --print` on each of the odd inputs
// that `make_odd_files.py memory DIR` writes, each parsed and printed by a
// fresh process of this program with HOME at its own folder, as a user's
// whole process (the printed JSON goes nowhere). The figures of each input:
// its bytes (every file of its folder: the session, its subagents'
// transcripts, its debug log), the process's peak, and the peak over the
// bytes. The memory goal is a peak of at most 3 times the bytes, or 64 MiB
// when that is larger.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_util.h"

namespace skrivo::bench {

namespace {

namespace fs = std::filesystem;

// The inputs, as make_odd_files.py names their folders.
constexpr const char* kInputs[] = {"tiny-lines", "turns",      "hook-log",
                                   "subagents",  "one-uuid", "uuid-cycle"};

// The bytes of every regular file under `folder`.
std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  }
  return bytes;
}

// The peak resident memory in KiB of `program session --print session`
// with HOME at `home`, or -1 when it could not run or failed.
long session_peak_kib(const std::string& program, const std::string& session,
                      const std::string& home) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::setenv("HOME", home.c_str(), 1);
    const char* args[] = {program.c_str(), "session", "--print", session.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(args));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int run_odd(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench odd DIR\n");
    return 2;
  }
  const std::string self = self_path();
  if (self.empty()) return 1;
  const fs::path root = argv[0];
  std::string figures;
  for (const char* input : kInputs) {
    const fs::path folder = root / input;
    const fs::path session = folder / "project" / "s.jsonl";
    if (!fs::exists(session)) {
      std::fprintf(stderr, "%s: missing; make it with make_odd_files.py memory %s\n",
                   session.c_str(), root.c_str());
      return 1;
    }
    const double mib = static_cast<double>(folder_bytes(folder)) / (1024.0 * 1024.0);
    const long peak = session_peak_kib(self, session.string(), (folder / "home").string());
    if (peak < 0) {
      std::fprintf(stderr, "%s: the session process failed\n", session.c_str());
      return 1;
    }
    const double peak_mib = static_cast<double>(peak) / 1024.0;
    std::string key = input;
    for (char& c : key) c = c == '-' ? '_' : c;
    char text[256];
    std::snprintf(text, sizeof text, "%s%s_mb=%.1f %s_peak_mb=%.1f %s_ratio=%.2f",
                  figures.empty() ? "" : " ", key.c_str(), mib, key.c_str(), peak_mib, key.c_str(),
                  peak_mib / mib);
    figures += text;
    std::fprintf(stderr, "%s: %.1f MiB read, peak %.1f MiB (%.2fx; goal at most %.1f MiB)\n",
                 input, mib, peak_mib, peak_mib / mib, std::max(3 * mib, 64.0));
  }
  std::printf("%s\n", figures.c_str());
  return 0;
}

}  // namespace skrivo::bench
