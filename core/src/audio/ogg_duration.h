// How much audio an Ogg Opus recording file holds, read from the file itself:
// the granule position of its last complete page less the pre-skip of its
// OpusHead. A file cut off mid-page counts up to the page before the cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvoro::audio {

// Whole seconds of audio in `file`; none when it holds no OpusHead.
std::optional<std::uint64_t> ogg_opus_duration_seconds(std::string_view file);

// Whether `file` holds a complete page after its OpusHead and OpusTags pages;
// none when it holds no OpusHead. A recording cut off before its first page
// of audio was written has none; a finished one always has its last page.
std::optional<bool> ogg_opus_has_audio_pages(std::string_view file);

}  // namespace talvoro::audio
