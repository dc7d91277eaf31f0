// src/http_api/server.h
//
// The local HTTP server: HTTP/1 on a few threads of Boost.Asio, exact-path
// routing over a list of Routes, the event stream at /api/events, a static
// fallback (the folder named by SKRIVO_STATIC_DIR, else the embedded page),
// and the cross-origin layer that only lets the page's own origins in.
//
// Start-up, bind failures and server errors are reported on standard error
// as single "HTTP API: " lines; nothing here returns an error to its caller
// (a caller may be told whether binding succeeded, to name the address).
//
//   serve_headless(state, bound);   // blocks until the server ends
//   auto server = serve_in_background(page_events, state);  // in the background
//
// Route handlers run on a pool of their own, so a slow handler (git, a big
// transcript) never holds up other connections or the event streams.
//
// Only the user who runs the server is served: a connection whose peer
// socket belongs to another user (or to no socket of this machine) is closed
// before anything is read, with one "HTTP API: " line per refusal, at most one
// a second. No client can hold the server's resources for long: a request
// head must be complete within ServeOptions::head_timeout, a connection may
// wait between requests for idle_timeout, and a reply whose client takes
// nothing for write_stall is dropped. The soft limit of open files is raised
// to the hard one when a server starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_api/http.h"
#include "platform/steady_clock.h"
#include "util/result.h"

namespace skrivo::http_api {

inline constexpr std::uint16_t kDefaultPort = 11423;
inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr const char* kEventsPath = "/api/events";

// SKRIVO_HTTP_PORT's rule: an optional "+" and one or more ASCII digits, at
// most 65535 (leading zeros allowed); anything else is nothing.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The host and port the server binds, from SKRIVO_HTTP_HOST and
// SKRIVO_HTTP_PORT as they are now (defaults for unset, empty, invalid).
struct HttpAddress {
  std::string host;
  std::uint16_t port = kDefaultPort;
  std::string text() const { return host + ":" + std::to_string(port); }
};
HttpAddress http_address_from_env();

struct ServeOptions {
  // Quiet time after which an event stream sends a keep-alive comment,
  // measured on keep_alive_clock (null: the real steady clock). With another
  // clock a stream looks at it again after each real keep_alive_step. A clock
  // given here must outlive the server.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  const platform::SteadyClock* keep_alive_clock = nullptr;
  std::chrono::milliseconds keep_alive_step{10};
  // Serve GET /api/events (the event stream of the AppState's events).
  bool events_route = true;
  // Threads that run connections, and threads that run route handlers.
  unsigned io_threads = 3;
  unsigned handler_threads = 8;
  // From the connection (or, between requests, the head's first byte) to the
  // head's end; the request body has idle_timeout.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  // Between two requests of one connection. Event streams never idle: they
  // send their keep-alive.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // A reply (an event stream too) whose client takes no byte for this long.
  std::chrono::milliseconds write_stall = std::chrono::seconds(60);
};

class HttpServerImpl;

// One running server. The constructor reads the environment, prints the
// static-folder message, binds and prints the listening or the failure
// message; when it bound, connections are served on background threads until
// the object is destroyed. Not copyable or movable: handlers hold on to it.
class HttpServer {
 public:
  HttpServer(std::shared_ptr<const ApiState> api, std::vector<Route> routes,
             ServeOptions options = {});
  ~HttpServer();  // stops serving and joins every thread
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // False when binding failed (the message was printed).
  bool listening() const;
  // The port the listener actually got (useful with port 0); 0 when not
  // listening.
  std::uint16_t port() const;
  // Why binding failed ("failed to bind <host>:<port>: <reason>", the text
  // of the printed message); empty when listening.
  std::string bind_error() const;
  // port() when listening, else bind_error()'s text.
  Result<std::uint16_t> bound() const;
  // Blocks until serving ends (only stop() or a server error end it).
  void wait();
  // Makes wait() return; safe from any thread.
  void stop();

 private:
  std::unique_ptr<HttpServerImpl> impl_;
};

// Told once binding is decided, on the serving thread before any request is
// served: HttpServer::bound() (the port, or why it could not bind).
using BoundHandler = std::function<void(const Result<std::uint16_t>&)>;

// Binds and serves `routes` (plus the event stream when asked) until serving
// ends; returns at once when binding fails. `bound` may be empty.
void serve_routes(std::shared_ptr<const ApiState> api, std::vector<Route> routes,
                  const BoundHandler& bound = {}, ServeOptions options = {});

// The rest of this header is defined in api.cpp (module skrivo_http_api),
// which brings in the API's routes; the server itself does not need them.

// serve_routes with the API's routes (http_api/routes.h) and the event stream.
void serve_http_api(std::shared_ptr<const ApiState> api, const BoundHandler& bound = {});

// Headless mode: serves with no desktop window until the server ends.
void serve_headless(std::shared_ptr<state::AppState> state, const BoundHandler& bound = {});

// Desktop and web mode: the server on a thread of its own. The program goes
// on whether or not it binds; destroying the handle stops the server.
class BackgroundServer {
 public:
  BackgroundServer() = default;
  explicit BackgroundServer(std::shared_ptr<const ApiState> api);
  ~BackgroundServer();
  BackgroundServer(BackgroundServer&&) noexcept = default;
  BackgroundServer& operator=(BackgroundServer&&) = delete;

  // Waits until the server has bound or failed to: the port it listens on,
  // or HttpServer::bind_error()'s text. Safe from any thread.
  Result<std::uint16_t> wait_bound() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<std::thread> thread_;
};

// `page_events` (may be empty) also receives the watchers' events.
BackgroundServer serve_in_background(watcher::PageEmitter page_events,
                                     std::shared_ptr<state::AppState> state);

}  // namespace skrivo::http_api
