/*
 * Saves JSON text by writing a sibling temporary file and renaming it over the target, returning
 * the status of the first step that fails.
 */
#include "core/src/base/atomic_json.h"

namespace talvoro {

fs::path temp_json_path(const fs::path& target) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  std::string temp;
  // A leading dot starts no extension: ".env" gives ".env.json.tmp", while "a.b.json" gives
  // "a.b.json.tmp".
  if (dot == std::string::npos || dot == 0) {
    temp = name + ".json.tmp";
  } else {
    temp = name.substr(0, dot + 1) + "json.tmp";
  }
  return target.parent_path() / temp;
}

Status save_json_atomic(FileSystem& files, const fs::path& target, std::string_view content) {
  const fs::path folder = target.parent_path();
  // A bare file name has no folder to create.
  if (!folder.empty()) {
    if (auto made = files.create_dirs(folder); !made) return made;
  }
  const fs::path temp = temp_json_path(target);
  if (auto written = files.write_file(temp, content); !written) return written;
  return files.rename(temp, target);
}

}  // namespace talvoro
