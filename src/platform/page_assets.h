// src/platform/page_assets.h
//
// The web page built into the program: every file of the page's build folder
// (index.html and the hashed script and stylesheet under /assets/), stored
// brotli-compressed in the executable by a generator that the build runs
// (page_embed_tool.cpp). When the page was not built, the table holds one
// small placeholder index.html instead.
//
// Two readers serve these files: the desktop window's skrivo:// scheme and
// the HTTP server's static fallback (used when SKRIVO_STATIC_DIR is unset).
// Both look a request path up with find_page_asset and send either the
// decompressed bytes (decompress_page_asset, or page_asset_content, which
// keeps them) or, to a client that accepts "br", the stored bytes as they are.
//
// The table is constant data: every function here is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace skrivo::platform {

struct PageAsset {
  std::string_view path;          // absolute URL path: "/index.html", "/assets/index-3f9a.js"
  std::string_view content_type;  // media type with charset for text, e.g. "text/html; charset=utf-8"
  std::string_view brotli;        // the file, brotli-compressed
  std::size_t size = 0;           // length of the decompressed file
  std::int64_t modified = 0;      // the file's modification time, seconds since 1970 (UTC)
};

// Every embedded file, sorted by path.
std::span<const PageAsset> page_assets();

// The file stored under the URL path `path` (which starts with "/"), or null.
// "/" stands for "/index.html"; the query and fragment must already be cut
// off; nothing is percent-decoded. Other folder paths are not mapped.
const PageAsset* find_page_asset(std::string_view path);

// The decompressed file. Fails only if the stored bytes are damaged.
Result<std::string> decompress_page_asset(const PageAsset& asset);

// The decompressed file, made once and kept until the process ends, so the
// view stays valid. `asset` must be an entry of page_assets(). Fails only if
// the stored bytes are damaged; calls for one file made at once wait for the
// first.
Result<std::string_view> page_asset_content(const PageAsset& asset);

// Decompresses every file now, so that page_asset_content has them ready.
void prepare_page_assets();

// True when the page was not built and the table holds the placeholder.
bool page_is_placeholder();

}  // namespace skrivo::platform
