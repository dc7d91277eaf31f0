// src/http_api/api.cpp
//
// The server with the API's own route table. Kept apart from server.cpp so
// that the server can be built and tested with routes of its own.
#include "http_api/server.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "http_api/routes.h"

namespace skrivo::http_api {

void serve_http_api(std::shared_ptr<const ApiState> api, const BoundHandler& bound) {
  serve_routes(std::move(api), api_routes(), bound);
}

void serve_headless(std::shared_ptr<state::AppState> state, const BoundHandler& bound) {
  auto api = std::make_shared<ApiState>();
  api->state = std::move(state);
  serve_http_api(std::move(api), bound);
}

// Shared by the server thread and the BackgroundServer; every field is read and written under
// mutex, and decided is notified once bound is set.
struct BackgroundServer::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable decided;
  bool stopping = false;
  HttpServer* server = nullptr;
  std::optional<Result<std::uint16_t>> bound;  // set once binding is decided
};

BackgroundServer::BackgroundServer(std::shared_ptr<const ApiState> api)
    : shared_(std::make_shared<Shared>()) {
  // The lambda holds its own reference to Shared, next to the handle's.
  thread_ = std::make_unique<std::thread>([shared = shared_, api = std::move(api)]() mutable {
    HttpServer server(std::move(api), api_routes());
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->bound = server.bound();
      shared->decided.notify_all();
      // If the destructor already asked to stop, or binding failed, the thread ends without
      // waiting. server is published only while wait() can still be ended through it.
      if (shared->stopping || !server.listening()) return;
      shared->server = &server;
    }
    server.wait();
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Cleared under the lock before the local server is destroyed, so the destructor never calls
    // stop() on an object that is gone.
    shared->server = nullptr;
  });
}

Result<std::uint16_t> BackgroundServer::wait_bound() const {
  // Without shared state there is no binding to wait for.
  if (!shared_) return Error{"the server was not started"};
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->decided.wait(lock, [&] { return shared_->bound.has_value(); });
  return *shared_->bound;
}

BackgroundServer::~BackgroundServer() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    // Setting stopping under the same lock covers both orders. Before publication the thread sees
    // the flag and returns; after it, stop() ends wait().
    if (shared_->server != nullptr) shared_->server->stop();
  }
  thread_->join();
}

BackgroundServer serve_in_background(watcher::PageEmitter page_events,
                                     std::shared_ptr<state::AppState> state) {
  auto api = std::make_shared<ApiState>();
  api->page_events = std::move(page_events);
  api->state = std::move(state);
  return BackgroundServer(std::move(api));
}

}  // namespace skrivo::http_api
