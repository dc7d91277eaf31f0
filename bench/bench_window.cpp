// bench/bench_window.cpp
//
// skrivo_bench window FILE [SECONDS [CONNECTIONS]]: the session-window route
// of the HTTP API on a cached session. A child process serves the API's
// routes with FILE's folder as the projects root; this process loads the
// session's header once (a cold parse that fills the view cache), then runs
// `wrk` for SECONDS (default 10) with CONNECTIONS connections (default 10, as
// wrk's own) on POST /api/session/load for the window of the last 100
// messages. Before that, the same route's handler is called 1000 times in this
// process (no network) for its own 99th percentile. Prints: messages header_s
// window_bytes handler_p99_ms connections requests_per_s p99_ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "http_api/routes.h"
#include "http_api/server.h"

namespace skrivo::bench {
namespace {

[[noreturn]] void serve_api_in_child(int port_pipe, const std::string& projects_root) {
  setenv("SKRIVO_HTTP_PORT", "0", 1);
  setenv("SKRIVO_HTTP_HOST", "127.0.0.1", 1);
  setenv("CORVIN_PROJECTS_DIR", projects_root.c_str(), 1);
  unsetenv("SKRIVO_STATIC_DIR");
  auto api = std::make_shared<http_api::ApiState>();
  api->state = std::make_shared<state::AppState>();
  http_api::HttpServer server(api, http_api::api_routes());
  const std::uint16_t port = server.port();
  if (::write(port_pipe, &port, sizeof port) != sizeof port) _exit(1);
  ::close(port_pipe);
  server.wait();
  _exit(0);
}

// The body of one POST, read until the server closes the connection.
std::string post_once(std::uint16_t port, const std::string& target, const std::string& body) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              "Content-Type: application/json\r\nConnection: close\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t head_end = reply.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : reply.substr(head_end + 4);
}

// The 99th percentile (ms) of `runs` calls of the window route's handler on a
// cached session in this process.
double handler_p99_ms(const std::filesystem::path& file, const std::string& body, int runs) {
  setenv("CORVIN_PROJECTS_DIR", file.parent_path().c_str(), 1);
  http_api::ApiState api;
  api.state = std::make_shared<state::AppState>();
  http_api::HttpRequest request;
  request.method = "POST";
  request.path = "/api/session/load";
  request.content_type = "application/json";
  request.body = body;
  for (const http_api::Route& route : http_api::api_routes()) {
    if (route.path != request.path) continue;
    route.handler(api, request);  // fills the view cache
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const Stopwatch watch;
      const http_api::HttpReply reply = route.handler(api, request);
      times.push_back(watch.seconds() * 1000.0);
      if (reply.status != 200) return -1;
    }
    std::sort(times.begin(), times.end());
    return times[static_cast<std::size_t>(runs * 99 / 100)];
  }
  return -1;
}

}  // namespace

int run_window(int argc, char** argv) {
  if (argc < 1) {
    std::fprintf(stderr, "usage: skrivo_bench window FILE [SECONDS [CONNECTIONS]]\n");
    return 2;
  }
  const std::filesystem::path file = std::filesystem::absolute(argv[0]);
  const int seconds = argc >= 2 ? std::atoi(argv[1]) : 10;
  const int connections = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 10;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    serve_api_in_child(pipe_fds[1], file.parent_path().string());
  }
  ::close(pipe_fds[1]);
  std::uint16_t port = 0;
  if (::read(pipe_fds[0], &port, sizeof port) != sizeof port || port == 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }

  const Stopwatch header_watch;
  const std::string header =
      post_once(port, "/api/session/load", nlohmann::json{{"path", file.string()}, {"limit", 0}}.dump());
  const double header_s = header_watch.seconds();
  const nlohmann::json view = nlohmann::json::parse(header, nullptr, false);
  if (!view.is_object() || !view.contains("count")) {
    std::fprintf(stderr, "the header did not load: %s\n", header.substr(0, 300).c_str());
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return 1;
  }
  const std::size_t count = view["count"];
  const std::size_t start = count > 100 ? count - 100 : 0;
  const std::string body =
      nlohmann::json{{"path", file.string()}, {"start", start}, {"limit", 100}}.dump();
  const std::size_t window_bytes = post_once(port, "/api/session/load", body).size();

  const double handler_p99 = handler_p99_ms(file, body, 1000);
  const std::string script = "/tmp/skrivo_bench_window_" + std::to_string(::getpid()) + ".lua";
  {
    std::ofstream lua(script);
    lua << "wrk.method = \"POST\"\n"
        << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
        << "wrk.body = " << nlohmann::json(body).dump() << "\n";
  }
  double rps = 0;
  double p99 = 0;
  const bool measured =
      run_wrk("-t" + std::to_string(connections < 2 ? 1 : 2) + " -c" + std::to_string(connections) +
                  " -d" + std::to_string(seconds) + "s -s " + script + " http://127.0.0.1:" +
                  std::to_string(port) + "/api/session/load",
              &rps, &p99);
  std::filesystem::remove(script);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  if (!measured) {
    std::fprintf(stderr, "wrk gave no figures\n");
    return 1;
  }
  std::printf(
      "messages=%zu header_s=%.3f window_bytes=%zu handler_p99_ms=%.3f connections=%d "
      "requests_per_s=%.0f p99_ms=%.3f\n",
      count, header_s, window_bytes, handler_p99, connections, rps, p99);
  return 0;
}

}  // namespace skrivo::bench
