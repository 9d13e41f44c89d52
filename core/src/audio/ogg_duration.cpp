#include "core/src/audio/ogg_duration.h"

#include <ogg/ogg.h>

#include <cstring>

namespace talvoro::audio {
namespace {

// What the complete pages of the file's Opus stream show.
struct StreamPages {
  std::optional<std::uint64_t> pre_skip;  // none: no OpusHead page
  std::int64_t last_granule = -1;
  std::uint64_t pages = 0;  // of the stream, the OpusHead page included
};

StreamPages read_stream_pages(std::string_view file) {
  StreamPages out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  if (!buf) {
    ogg_sync_clear(&sync);
    return out;
  }
  std::memcpy(buf, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));

  std::optional<int> serial;
  ogg_page page;
  for (;;) {
    const int r = ogg_sync_pageout(&sync, &page);
    if (r == 0) break;   // no further complete page
    if (r < 0) continue;  // skipped bytes that were no page
    if (!out.pre_skip) {
      // The first page carries the OpusHead alone; pre-skip at bytes 10 and 11.
      if (page.body_len >= 19 && std::memcmp(page.body, "OpusHead", 8) == 0) {
        out.pre_skip = static_cast<std::uint64_t>(page.body[10]) | (static_cast<std::uint64_t>(page.body[11]) << 8);
        serial = ogg_page_serialno(&page);
        out.pages = 1;
      }
      continue;
    }
    if (ogg_page_serialno(&page) != *serial) continue;
    ++out.pages;
    const std::int64_t g = ogg_page_granulepos(&page);
    if (g >= 0) out.last_granule = g;
  }
  ogg_sync_clear(&sync);
  return out;
}

}  // namespace

std::optional<std::uint64_t> ogg_opus_duration_seconds(std::string_view file) {
  constexpr std::uint64_t kGranuleRate = 48000;  // Opus granules count 48 kHz samples
  const StreamPages s = read_stream_pages(file);
  if (!s.pre_skip) return std::nullopt;
  if (s.last_granule < 0 || static_cast<std::uint64_t>(s.last_granule) <= *s.pre_skip) return 0;
  return (static_cast<std::uint64_t>(s.last_granule) - *s.pre_skip) / kGranuleRate;
}

std::optional<bool> ogg_opus_has_audio_pages(std::string_view file) {
  const StreamPages s = read_stream_pages(file);
  if (!s.pre_skip) return std::nullopt;
  return s.pages > 2;
}

}  // namespace talvoro::audio
