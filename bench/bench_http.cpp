// bench/bench_http.cpp
//
// skrivo_bench http [IDLE_CLIENTS [SECONDS]]: the HTTP server under load.
// A child process serves a small GET route and the event stream; this
// process opens IDLE_CLIENTS (default 1000) event streams that stay idle,
// measures the server's resident memory before and after, then runs `wrk`
// on the small route for SECONDS (default 10) while the streams stay open.
// Then opens and drops 10,000 connections at once and checks that the server
// still answers. While the streams are open, also times the server's check
// of a connection's owner (peer_check_us: the lookup the server makes;
// peer_check_proc_us: its fallback through /proc alone), in microseconds per
// connection. Prints: idle_clients rss_before_kb rss_after_kb
// bytes_per_idle_client requests_per_s p99_ms churn_10000_then_served
// peer_check_us peer_check_proc_us.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "http_api/server.h"
#include "platform/peer_owner.h"

namespace skrivo::bench {
namespace {

[[noreturn]] void serve_in_child(int port_pipe) {
  setenv("SKRIVO_HTTP_PORT", "0", 1);
  setenv("SKRIVO_HTTP_HOST", "127.0.0.1", 1);
  unsetenv("SKRIVO_STATIC_DIR");
  auto api = std::make_shared<http_api::ApiState>();
  api->state = std::make_shared<state::AppState>();
  std::vector<http_api::Route> routes = {
      {"GET", "/api/ping",
       [](const http_api::ApiState&, const http_api::HttpRequest&) {
         http_api::HttpReply reply;
         reply.content_type = "application/json";
         reply.body = R"({"ok":true})";
         return reply;
       },
       false},
  };
  http_api::HttpServer server(api, std::move(routes));
  const std::uint16_t port = server.port();
  if (::write(port_pipe, &port, sizeof port) != sizeof port) _exit(1);
  ::close(port_pipe);
  server.wait();
  _exit(0);
}

// An open event stream whose reply head has arrived (so the server has
// subscribed it).
int open_stream(std::uint16_t port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return -1;
  const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return -1;
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return -1;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return fd;
}

// Opens `count` connections at once, sends half of them the start of a
// request, then drops them all; true when the server still answers a
// request afterwards.
bool churn(std::uint16_t port, int count) {
  std::vector<int> fds;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    if (i % 2 == 0) {
      static constexpr char kStart[] = "POST /api/ping HTTP/1.1\r\nContent-Length: 100\r\n\r\n{";
      ::send(fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL);
    }
    fds.push_back(fd);
  }
  const bool all_open = static_cast<int>(fds.size()) == count;
  for (const int fd : fds) ::close(fd);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  static constexpr char kPing[] = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, kPing, sizeof kPing - 1, MSG_NOSIGNAL);
  char reply[64] = {};
  const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
  ::close(fd);
  return all_open && n > 12 && std::string_view(reply, 12) == "HTTP/1.1 200";
}

// Microseconds per call of `lookup` over `pairs` accepted loopback
// connections (each looked up `rounds` times); -1 when a lookup fails.
template <class Lookup>
double time_peer_lookup(Lookup lookup, int pairs, int rounds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, pairs) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  std::vector<int> fds;
  for (int i = 0; i < pairs; ++i) {
    fds.push_back(connect_loopback(ntohs(address.sin_port)));
    fds.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  }
  const uid_t me = ::geteuid();
  bool all_found = true;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 1; i < fds.size(); i += 2) all_found = all_found && lookup(fds[i]) == me;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const int fd : fds) ::close(fd);
  ::close(listener);
  return all_found ? seconds * 1e6 / (static_cast<double>(pairs) * rounds) : -1;
}

}  // namespace

int run_http(int argc, char** argv) {
  const int clients = argc >= 1 ? std::atoi(argv[0]) : 1000;
  const int seconds = argc >= 2 ? std::atoi(argv[1]) : 10;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    serve_in_child(pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  std::uint16_t port = 0;
  if (::read(pipe_fds[0], &port, sizeof port) != sizeof port || port == 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  // Warm up: one stream and a few requests, so that start-up allocations do
  // not count as the idle clients' cost.
  const int warm = open_stream(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = process_status_kb(child, "VmRSS:");
  std::vector<int> streams;
  for (int i = 0; i < clients; ++i) {
    const int fd = open_stream(port);
    if (fd < 0) {
      std::fprintf(stderr, "stream %d failed to open\n", i);
      break;
    }
    streams.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = process_status_kb(child, "VmRSS:");
  const double peer_check_us = time_peer_lookup(platform::tcp_peer_owner, 200, 20);
  const double peer_check_proc_us = time_peer_lookup(platform::tcp_peer_owner_by_proc, 200, 2);
  double rps = 0;
  double p99 = 0;
  const bool measured = run_wrk("-t2 -c64 -d" + std::to_string(seconds) + "s http://127.0.0.1:" +
                                    std::to_string(port) + "/api/ping",
                                &rps, &p99);
  const bool churn_ok = churn(port, 10000);
  for (const int fd : streams) ::close(fd);
  ::close(warm);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  if (!measured) {
    std::fprintf(stderr, "wrk gave no figures\n");
    return 1;
  }
  const double per_client =
      streams.empty() ? 0.0 : (after - before) * 1024.0 / static_cast<double>(streams.size());
  std::printf(
      "idle_clients=%zu rss_before_kb=%ld rss_after_kb=%ld bytes_per_idle_client=%.0f "
      "requests_per_s=%.0f p99_ms=%.3f churn_10000_then_served=%d peer_check_us=%.1f "
      "peer_check_proc_us=%.1f\n",
      streams.size(), before, after, per_client, rps, p99, churn_ok ? 1 : 0, peer_check_us,
      peer_check_proc_us);
  return 0;
}

}  // namespace skrivo::bench
