// bench/bench_close.cpp
//
// close [CYCLES [FILE...]]: the memory a server keeps after sessions close.
// Starts `skrivo --headless` (built beside this program's folder) with a
// home folder of its own, then opens and closes sessions one after another
// over one connection, as a page that moves from session to session does:
// without FILEs, two small sessions (4 and 6 lines) in turn, each opened
// with POST /api/session/watch and closed with POST /api/session/unwatch;
// with FILEs (copies of them and their subagents' folders), each also
// loaded whole with POST /api/session/load before it is watched. The
// server's resident memory one second after 0 (idle), 1, 10 and 100 cycles
// and after the last (CYCLES, default 200), and its peak. Prints:
// cycles sessions idle_rss_mb rss_1_mb rss_10_mb rss_100_mb rss_last_mb
// above_idle_mb peak_rss_mb.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_util.h"

namespace skrivo::bench {

namespace {

namespace fs = std::filesystem;

// A status figure of `pid` ("VmRSS:", "VmHWM:") in MiB, or -1.
double status_mb(pid_t pid, const char* key) {
  const long kb = process_status_kb(pid, key);
  return kb < 0 ? -1.0 : static_cast<double>(kb) / 1024.0;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// One entry line of the two small sessions.
std::string entry_line(const char* type, int n, const std::string& parent, const char* content) {
  const std::string uuid = std::string(type) + std::to_string(n);
  const std::string parent_field = parent.empty() ? "null" : "\"" + parent + "\"";
  const std::string body = std::strcmp(type, "user") == 0
                               ? "\"" + std::string(content) + "\""
                               : "[{\"type\":\"text\",\"text\":\"" + std::string(content) + "\"}]";
  return "{\"type\":\"" + std::string(type) + "\",\"uuid\":\"" + uuid + "\",\"parentUuid\":" +
         parent_field + ",\"timestamp\":\"2025-03-01T10:00:00.000Z\",\"message\":{\"role\":\"" +
         type + "\",\"content\":" + body + "}}\n";
}

// A session of `turns` prompts, each answered.
std::string small_session(int turns) {
  std::string text;
  std::string parent;
  for (int i = 0; i < turns; ++i) {
    text += entry_line("user", i, parent, "question");
    parent = "user" + std::to_string(i);
    text += entry_line("assistant", i, parent, "answer");
    parent = "assistant" + std::to_string(i);
  }
  return text;
}

// FILE and its subagents' folder in `project`, linked where the file
// system allows it, else copied; its path there, or "" (reported).
std::string place_session(const fs::path& source, const fs::path& project) {
  std::error_code ec;
  const fs::path copy = project / source.filename();
  fs::create_hard_link(source, copy, ec);
  if (ec) fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", source.c_str(), ec.message().c_str());
    return "";
  }
  const fs::path agents = source.parent_path() / source.stem();
  if (fs::is_directory(agents)) {
    fs::copy(agents, project / source.stem(),
             fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    if (ec) fs::copy(agents, project / source.stem(), fs::copy_options::recursive, ec);
  }
  return copy.string();
}

// Starts `program --headless` with HOME at `home`; its pid, and its port
// once it says it has bound one (0 when it did not). *said_fd is the read
// end of its standard error, to be read on (see drain) until it stops.
pid_t start_server(const std::string& program, const fs::path& home, int* port, int* said_fd) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::dup2(out[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SKRIVO_HTTP_PORT", "0", 1);
    ::unsetenv("CORVIN_PROJECTS_DIR");
    const char* args[] = {program.c_str(), "--headless", nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(args));
    ::_exit(127);
  }
  ::close(out[1]);
  *said_fd = out[0];
  constexpr const char* kBound = "HTTP API on http://127.0.0.1:";
  std::string said;
  char chunk[256];
  for (;;) {
    const std::size_t at = said.find(kBound);
    if (at != std::string::npos && said.find('\n', at) != std::string::npos) {
      *port = std::atoi(said.c_str() + at + std::strlen(kBound));
      return child;
    }
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    said.append(chunk, static_cast<std::size_t>(n));
  }
  *port = 0;
  return child;
}

// Reads `fd` to its end, so that a server that goes on writing to it never
// waits on a full pipe.
void drain(int fd) {
  char chunk[4096];
  while (::read(fd, chunk, sizeof chunk) > 0) {
  }
}

// Sends one POST on `fd` and reads its reply whole (a sized or a chunked
// body); the status, or 0 when the connection failed.
int post(int fd, const std::string& target, const std::string& body) {
  const std::string request = "POST " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 0;
  }
  std::string buffer;
  char chunk[1 << 16];
  const auto fill = [&] {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return 0;
  }
  const int status = std::atoi(buffer.c_str() + 9);
  std::string head = buffer.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = head_end + 4;
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    for (;;) {
      std::size_t line_end;
      while ((line_end = buffer.find("\r\n", at)) == std::string::npos) {
        if (!fill()) return 0;
      }
      const std::size_t size = std::strtoul(buffer.c_str() + at, nullptr, 16);
      at = line_end + 2;
      while (buffer.size() < at + size + 2) {
        if (!fill()) return 0;
      }
      at += size + 2;
      buffer.erase(0, at);
      at = 0;
      if (size == 0) return status;
    }
  }
  const std::size_t length_at = head.find("content-length:");
  const std::size_t length =
      length_at == std::string::npos ? 0 : std::strtoul(head.c_str() + length_at + 15, nullptr, 10);
  while (buffer.size() < at + length) {
    if (!fill()) return 0;
  }
  return status;
}

std::string path_body(const std::string& path) {
  std::string body = "{\"path\":\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') body += '\\';
    body += c;
  }
  return body + "\"}";
}

}  // namespace

int run_close(int argc, char** argv) {
  const int cycles = argc >= 1 ? std::atoi(argv[0]) : 200;
  if (cycles < 1) {
    std::fprintf(stderr, "usage: skrivo_bench close [CYCLES [FILE...]]\n");
    return 2;
  }
  const std::string self = self_path();
  if (self.empty()) return 1;
  const std::string program = fs::path(self).parent_path().parent_path() / "skrivo";

  const fs::path home = fs::temp_directory_path() / ("skrivo-close-" + std::to_string(::getpid()));
  const fs::path project = home / ".corvin" / "projects" / "-bench";
  std::error_code ec;
  fs::create_directories(project, ec);
  std::vector<std::string> sessions;
  const bool loads = argc >= 2;
  if (loads) {
    for (int i = 1; i < argc; ++i) {
      const std::string placed = place_session(argv[i], project);
      if (placed.empty()) return 1;
      sessions.push_back(placed);
    }
  } else {
    for (const int turns : {2, 3}) {
      const fs::path path = project / ("small-" + std::to_string(turns) + ".jsonl");
      write_text(path, small_session(turns));
      sessions.push_back(path.string());
    }
  }

  int port = 0;
  int said_fd = -1;
  const pid_t server = start_server(program, home, &port, &said_fd);
  std::thread draining(drain, said_fd);
  const int fd = port > 0 ? connect_loopback(static_cast<std::uint16_t>(port)) : -1;
  int result = 0;
  if (fd < 0) {
    std::fprintf(stderr, "%s: the server did not start\n", program.c_str());
    result = 1;
  }
  std::vector<std::pair<int, double>> rss;
  int done = 0;
  for (const int checkpoint : {0, 1, 10, 100, cycles}) {
    if (result != 0 || checkpoint > cycles || (!rss.empty() && checkpoint <= rss.back().first)) {
      continue;
    }
    for (; done < checkpoint; ++done) {
      const std::string body = path_body(sessions[static_cast<std::size_t>(done) % sessions.size()]);
      if ((loads && post(fd, "/api/session/load", body) != 200) ||
          post(fd, "/api/session/watch", body) != 200 ||
          post(fd, "/api/session/unwatch", "{}") != 200) {
        std::fprintf(stderr, "cycle %d: a request failed\n", done + 1);
        result = 1;
        break;
      }
    }
    if (result != 0) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rss.emplace_back(checkpoint, status_mb(server, "VmRSS:"));
    std::fprintf(stderr, "after %d cycles: %.1f MiB\n", checkpoint, rss.back().second);
  }
  const double peak = status_mb(server, "VmHWM:");
  if (fd >= 0) ::close(fd);
  if (server > 0) {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
  }
  draining.join();
  if (said_fd >= 0) ::close(said_fd);
  fs::remove_all(home, ec);
  if (result != 0) return result;

  const auto at = [&](int checkpoint) {
    for (const auto& [c, mb] : rss) {
      if (c == checkpoint) return mb;
    }
    return -1.0;
  };
  std::printf(
      "cycles=%d sessions=%zu idle_rss_mb=%.1f rss_1_mb=%.1f rss_10_mb=%.1f rss_100_mb=%.1f "
      "rss_last_mb=%.1f above_idle_mb=%.1f peak_rss_mb=%.1f\n",
      cycles, sessions.size(), at(0), at(1), at(10), at(100), rss.back().second,
      rss.back().second - at(0), peak);
  return 0;
}

}  // namespace skrivo::bench
