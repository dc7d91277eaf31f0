// src/http_api/routes.h
//
// The JSON routes of the HTTP API over the session services. Each handler
// reads its request record (http_api/request.h), calls the operation it
// shares with the desktop command of the same name (src/commands/), and
// answers with that operation's JSON, {"ok":true}, or {"error":...} with a
// status. The server (http_api/server.h) registers these routes in this
// order and adds the event stream itself.
//
// Handlers are plain functions and safe to run on several threads at once;
// what they share lives in AppState behind its locks.
#pragma once

#include <vector>

#include "http_api/http.h"

namespace skrivo::http_api {

// The routes, in registration order:
//   GET  /api/settings           POST /api/settings/dir
//   GET  /api/wsl/distros        POST /api/wsl/distros
//   GET  /api/project-dirs       POST /api/sessions
//   GET  /api/session            POST /api/session/load
//   POST /api/session/message    GET  /api/session/meta
//   POST /api/session/watch      POST /api/session/unwatch
//   POST /api/picker/watch       POST /api/picker/unwatch
//   GET  /api/git-info           GET  /api/debug-log
std::vector<Route> api_routes();

}  // namespace skrivo::http_api
