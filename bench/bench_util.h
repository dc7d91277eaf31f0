// bench/bench_util.h
//
// What every subcommand of skrivo_bench shares: a steady clock, the peak
// resident set, reading a file line by line, a loopback connection, and the warning printed when the
// figures would mean little (no optimisation, assertions on).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>

#include "state/usage.h"

namespace skrivo::bench {

// The path of this program, or "" when it cannot be read.
inline std::string self_path() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  return std::string(self, static_cast<std::size_t>(n));
}

// A figure in KiB of the process `pid`'s status ("VmRSS:", "VmHWM:"), or -1.
inline long process_status_kb(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix(key);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// A TCP connection to 127.0.0.1:`port`, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void warn_if_unoptimised() {
#if !defined(__OPTIMIZE__)
  std::fprintf(stderr, "warning: built without optimisation; figures are not meaningful\n");
#endif
#if !defined(NDEBUG)
  std::fprintf(stderr, "warning: assertions are on; figures are not meaningful\n");
#endif
}

class Stopwatch {
 public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

inline double peak_rss_mb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

inline double mb_per_s(double bytes, double seconds) {
  return seconds > 0 ? bytes / (1024.0 * 1024.0) / seconds : 0.0;
}

// Bytes this process has read through system calls so far (the "rchar" line
// of /proc/self/io), or 0 when that is not available. Counts every file a
// parse opens: the session, its subagents, the debug log, saved outputs.
inline std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// The size of the file at `path`, or nothing after saying why on stderr.
inline std::optional<std::uintmax_t> file_size_or_report(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
    return std::nullopt;
  }
  return bytes;
}

// Runs `wrk --latency` with `arguments` (options and URL), echoing its report
// to stderr, and reads its requests per second and 99th-percentile latency in
// milliseconds. False when wrk could not run or printed neither.
inline bool run_wrk(const std::string& arguments, double* rps, double* p99_ms) {
  const std::string command = "wrk --latency " + arguments + " 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return false;
  char line[512];
  bool got_rps = false;
  bool got_p99 = false;
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::fputs(line, stderr);
    const std::string text(line);
    if (text.rfind("Requests/sec:", 0) == 0) {
      *rps = std::atof(text.c_str() + 13);
      got_rps = true;
    }
    // The latency table's row: "     99%    1.23ms".
    const std::size_t at = text.find("99%");
    if (at != std::string::npos && text.find("Latency") == std::string::npos) {
      char unit[8] = {};
      double value = 0;
      if (std::sscanf(text.c_str() + at + 3, "%lf%7s", &value, unit) == 2) {
        const std::string u(unit);
        *p99_ms = u == "us" ? value / 1000.0 : u == "s" ? value * 1000.0 : value;
        got_p99 = true;
      }
    }
  }
  ::pclose(out);
  return got_rps && got_p99;
}

// Copies the session FILE, with its subagents' folder, into a fresh folder
// named after `tag` under the temporary folder, so that a bench may grow or
// rewrite it; the copy's path, or nothing (reported) when it cannot be made.
inline std::optional<std::string> copy_session_for_bench(const std::filesystem::path& source,
                                                         const char* tag) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / (std::string("skrivo-") + tag + "-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path copy = dir / source.filename();
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", source.c_str(), ec.message().c_str());
    return std::nullopt;
  }
  const fs::path agents = state::subagents_dir(source);
  if (fs::exists(agents)) {
    fs::create_directories(state::subagents_dir(copy).parent_path(), ec);
    fs::copy(agents, state::subagents_dir(copy), fs::copy_options::recursive, ec);
  }
  return copy.string();
}

}  // namespace skrivo::bench
