/*
 * Serves the page files embedded in the program: find_page_asset looks a URL path up in the sorted
 * table, decompress_page_asset makes a fresh copy of a file's bytes, and page_asset_content keeps
 * one decompressed copy per table entry for the life of the process. prepare_page_assets fills
 * every kept copy in advance, so later requests only read them.
 */
#include "platform/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace skrivo::platform {

const PageAsset* find_page_asset(std::string_view path) {
  // The root is the only folder path mapped; "/docs/" is looked up as it stands and finds nothing.
  if (path == "/") path = "/index.html";
  std::span<const PageAsset> assets = page_assets();
  // The binary search relies on page_assets() being sorted by path; an unsorted table would make
  // files unreachable.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const PageAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress_page_asset(const PageAsset& asset) {
  // The buffer is sized to the length the table records, so a stream that decodes longer fails
  // instead of growing.
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &size,
      reinterpret_cast<uint8_t*>(out.data()));
  // Success alone is not enough: a stream that decodes to fewer bytes than recorded is also
  // treated as damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return Error{"damaged page file " + std::string(asset.path)};
  }
  return out;
}

namespace {

// One embedded file's decompressed bytes, made on first use.
struct KeptAsset {
  std::once_flag once;
  std::optional<Result<std::string>> content;
};

KeptAsset& kept_asset(const PageAsset& asset) {
  // The table never changes, so neither does this list's length.
  static const std::unique_ptr<KeptAsset[]> kept(new KeptAsset[page_assets().size()]);
  // The slot is found by the entry's offset in the table, which is why `asset` must be an element
  // of page_assets() and not a copy.
  return kept[static_cast<std::size_t>(&asset - page_assets().data())];
}

}  // namespace

Result<std::string_view> page_asset_content(const PageAsset& asset) {
  KeptAsset& kept = kept_asset(asset);
  // Concurrent first callers block until one has filled the slot; a decoding failure is kept as
  // well and never retried.
  std::call_once(kept.once, [&] { kept.content.emplace(decompress_page_asset(asset)); });
  if (!*kept.content) return Error{kept.content->error()};
  return std::string_view(**kept.content);
}

void prepare_page_assets() {
  for (const PageAsset& asset : page_assets()) (void)page_asset_content(asset);
}

}  // namespace skrivo::platform
