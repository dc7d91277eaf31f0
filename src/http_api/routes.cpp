#include "http_api/routes.h"

#include "http_api/request.h"

namespace skrivo::http_api {
namespace {

HttpReply not_built(const ApiState&, const HttpRequest&) {
  return error_reply(500, "not available yet");
}

}  // namespace

std::vector<Route> api_routes() {
  return {
      {"GET", "/api/settings", not_built, false},
      {"POST", "/api/settings/dir", not_built, true},
      {"GET", "/api/wsl/distros", not_built, false},
      {"POST", "/api/wsl/distros", not_built, true},
      {"GET", "/api/project-dirs", not_built, false},
      {"POST", "/api/sessions", not_built, true},
      {"GET", "/api/session", not_built, false},
      {"POST", "/api/session/load", not_built, true},
      {"POST", "/api/session/message", not_built, true},
      {"GET", "/api/session/meta", not_built, false},
      {"POST", "/api/session/watch", not_built, true},
      {"POST", "/api/session/unwatch", not_built, false},
      {"POST", "/api/picker/watch", not_built, true},
      {"POST", "/api/picker/unwatch", not_built, false},
      {"GET", "/api/git-info", not_built, false},
      {"GET", "/api/debug-log", not_built, false},
  };
}

}  // namespace skrivo::http_api
