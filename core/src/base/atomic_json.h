// The atomic JSON save: the new content goes to "{name}.json.tmp" beside the
// target, is flushed to disk, and is renamed over the target; the folder is
// flushed after the rename. A power cut leaves either the old or the new file,
// never an empty one.
#pragma once

#include <string_view>

#include "core/src/base/file_system.h"

namespace talvoro {

// "settings.json" → "settings.json.tmp"; the last extension is replaced by
// "json.tmp"; a name without one (or whose only dot leads) gets ".json.tmp".
fs::path temp_json_path(const fs::path& target);

// Creates the target's folder, writes the temporary file and renames it over
// the target. On failure the temporary file stays and the target is unchanged.
Status save_json_atomic(FileSystem& files, const fs::path& target, std::string_view content);

}  // namespace talvoro
