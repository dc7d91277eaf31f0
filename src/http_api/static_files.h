// src/http_api/static_files.h
//
// The server's fallback for paths that match no route: the files of a folder
// (SKRIVO_STATIC_DIR), or the web page built into the program when no folder
// is set. Both follow the same rules: GET and HEAD only, the path
// percent-decoded and refused (404) when it holds a ".." or root component,
// a backslash or a NUL; 307 to the path with "/" added for a folder named
// without one, index.html for one named with it; last-modified with 304 and
// 412 answers; a single byte range (206), 416 for an unsatisfiable one or for
// several.
//
// Nothing here can reach a file outside the folder, through its path or
// through a symbolic link inside the folder: a file is served only when its
// real path lies below the folder's real path (else 404). The functions are
// re-entrant; each call opens what it serves.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "http_api/http.h"

namespace skrivo::http_api {

struct StaticRequest {
  std::string_view method;              // "GET", "HEAD", ...
  std::string_view path;                // as sent, not decoded
  std::optional<std::string_view> query;  // after '?', when the target had one
  std::optional<std::string_view> if_modified_since;
  std::optional<std::string_view> if_unmodified_since;
  std::optional<std::string_view> range;
};

// The file under `base` that the request names. The reply holds the whole
// body also for HEAD (the server leaves it out).
HttpReply serve_static_folder(const std::filesystem::path& base, const StaticRequest& request);

// The same for the embedded page (platform/page_assets.h).
HttpReply serve_embedded_page(const StaticRequest& request);

}  // namespace skrivo::http_api
