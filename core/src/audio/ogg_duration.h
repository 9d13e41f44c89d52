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

}  // namespace talvoro::audio
