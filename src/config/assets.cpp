/*
 * Serves the embedded files from a generated table: a binary search finds the entry, and its
 * Brotli stream is decompressed anew for each lookup. The search needs the table sorted by path in
 * byte order. Paths are compared as they come, without decoding or normalizing, so
 * "/index.html?x=1" finds nothing.
 */
#include "src/config/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "src/config/app_config.h"
#include "src/config/assets_table.h"

namespace talvoro::config {

namespace {

std::span<const detail::EmbeddedAsset> table() {
  return {detail::kEmbeddedAssets, detail::kEmbeddedAssetCount};
}

const detail::EmbeddedAsset* find(std::string_view path) {
  const auto t = table();
  const auto it = std::lower_bound(t.begin(), t.end(), path,
                                   [](const detail::EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the one asked for, which may be a different
  // file or the end, hence both tests.
  return it != t.end() && it->path == path ? &*it : nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The length is tested first, as the subtraction would wrap for a path shorter than the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},     {".webp", "image/webp"},
      {".png", "image/png"},    {".svg", "image/svg+xml"},  {".json", "application/json"},
      {".ico", "image/x-icon"}, {".txt", "text/plain"},
  };
  // The order of the entries does not matter: a path ending in ".woff2" does not end in ".woff".
  // Case does matter, so ".PNG" gets the fallback type.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> lookup_asset(std::string_view path) {
  const auto* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  AssetResponse r;
  r.body.resize(asset->served_size);
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  size_t decoded = r.body.size();
  const auto rc = BrotliDecoderDecompress(asset->stored_size, asset->data, &decoded,
                                          reinterpret_cast<uint8_t*>(r.body.data()));
  // The table was made by our own generator; a mismatch is a broken build.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->served_size) return std::nullopt;
  r.mime = std::string(mime_for_path(path));
  r.headers.emplace_back("Content-Type", r.mime);
  if (r.mime == "text/html") {
    r.headers.emplace_back("Content-Security-Policy", csp_production_with_hashes(detail::kPageScriptHashes));
  }
  return r;
}

std::vector<std::string_view> asset_paths() {
  std::vector<std::string_view> out;
  for (const auto& a : table()) out.push_back(a.path);
  return out;
}

std::string_view page_script_hashes() { return detail::kPageScriptHashes; }

std::optional<AssetSizes> asset_sizes(std::string_view path) {
  const auto* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  return AssetSizes{asset->stored_size, asset->served_size};
}

}  // namespace talvoro::config
