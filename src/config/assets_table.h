// Layout of the asset table that tools/embed_assets generates.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvoro::config::detail {

struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* data;  // one Brotli stream
  std::size_t stored_size;
  std::size_t served_size;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
extern const std::string_view kPageScriptHashes;

}  // namespace talvoro::config::detail
