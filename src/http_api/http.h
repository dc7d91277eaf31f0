// src/http_api/http.h
//
// What the HTTP server hands a route and what a route hands back, without
// any networking: the server (http_api/server.h) turns a parsed request into
// an HttpRequest, calls the route's handler and writes its HttpReply. Route
// handlers are plain functions, so tests can call them without a socket.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/app_state.h"
#include "watcher/page_emitter.h"

namespace skrivo::http_api {

// The state every handler receives. Built once per server and never changed.
struct ApiState {
  // The watchers' events for the window's page, when there is one; empty in
  // headless mode.
  watcher::PageEmitter page_events;
  std::shared_ptr<state::AppState> state;
};

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST", ... (HEAD reaches GET handlers as "HEAD")
  std::string path;    // the target up to '?', not decoded
  std::string query;   // after the first '?', not decoded; empty when none
  std::optional<std::string> content_type;  // the Content-Type header as sent
  std::string body;    // whole; the server refuses bodies over kMaxBodyBytes with 413
};

// Appends the next part of a body to its argument; false once that was the
// last part.
using BodyParts = std::function<bool(std::string*)>;

struct HttpReply {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  // Set for a body written as it is made, in place of `body`: the server
  // takes one part at a time and sends it before asking for the next, in
  // chunks (HTTP/1.0: up to the connection's end), so that neither the
  // whole body nor more than a part of it waits for a slow client. Called on
  // a handler thread, one call at a time.
  BodyParts body_parts;
};

// The whole body of `reply`: `body`, or all of its parts taken at once.
inline std::string whole_body(HttpReply& reply) {
  if (!reply.body_parts) return reply.body;
  std::string out;
  while (reply.body_parts(&out)) {
  }
  return out;
}

// The only size limit of the server: longer bodies get 413 before any
// handler runs.
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;

using RouteHandler = std::function<HttpReply(const ApiState&, const HttpRequest&)>;

struct Route {
  std::string method;  // "GET" or "POST"; GET routes also answer HEAD
  std::string path;    // matched exactly
  RouteHandler handler;
  // A route that reads a JSON body: the server checks its Content-Type (415)
  // before reading the body, then its length (413). Other routes' bodies
  // are read and dropped.
  bool json_body = false;
};

}  // namespace skrivo::http_api
