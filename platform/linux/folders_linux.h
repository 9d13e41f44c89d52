// XDG folders: $XDG_DATA_HOME (or ~/.local/share) plus the application
// identifier; the temporary folder is "talvoro-{uid}" under $TMPDIR (or /tmp),
// created 0700 and refused unless it is a real folder owned by this user.
#pragma once

#include <string>

#include "core/src/base/file_system.h"
#include "platform/api/folders.h"

namespace talvoro::platform {

class XdgFolders final : public Folders {
 public:
  XdgFolders(std::string app_identifier, FileSystem& files);
  Result<std::filesystem::path> data_folder() override;
  Result<std::filesystem::path> temp_folder() override;

 private:
  std::string app_identifier_;
  FileSystem& files_;
};

// Creates `dir` (one level) as 0700 if missing and checks that it is a folder
// owned by the current user that nobody else can enter; never follows a link.
Status ensure_private_folder(const std::filesystem::path& dir);

}  // namespace talvoro::platform
