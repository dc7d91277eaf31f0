#include "platform/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace skrivo::platform {

const PageAsset* find_page_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  std::span<const PageAsset> assets = page_assets();
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const PageAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress_page_asset(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &size,
      reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return Error{"damaged page file " + std::string(asset.path)};
  }
  return out;
}

}  // namespace skrivo::platform
