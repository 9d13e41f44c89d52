// The embedded web interface: every file of ui/dist, stored Brotli-compressed
// in the program and decompressed when a page asks for it. Nothing here reads
// the file system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoro::config {

struct AssetResponse {
  std::string body;                                          // the file exactly as built
  std::string mime;                                          // "text/html", "text/javascript", ...
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type; the page adds its CSP
};

// The asset whose key equals `path` exactly ("/index.html",
// "/assets/index-XXXXXXXX.js", ...), or nothing for any other path.
std::optional<AssetResponse> lookup_asset(std::string_view path);

// The keys of the table in byte order, and the content-security hashes that go
// with every page (the script's "'sha256-...'").
std::vector<std::string_view> asset_paths();
std::string_view page_script_hashes();

// Stored (compressed) and served sizes of one entry, for reports and tests.
struct AssetSizes {
  std::size_t stored = 0;
  std::size_t served = 0;
};
std::optional<AssetSizes> asset_sizes(std::string_view path);

// MIME type by file extension.
std::string_view mime_for_path(std::string_view path);

}  // namespace talvoro::config
