// The file system of this computer, through POSIX calls: the one real
// implementation of the FileSystem seam, handed to whoever needs it by the
// composition root.
#pragma once

#include "core/src/base/file_system.h"

namespace talvoro::platform {

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::string> read_file(const fs::path& path) override;
  Status write_file(const fs::path& path, std::string_view data) override;
  Status append_file(const fs::path& path, std::string_view data) override;
  Status rename(const fs::path& from, const fs::path& to) override;
  Status create_dirs(const fs::path& path) override;
  Status remove_file(const fs::path& path) override;
  Result<std::uint64_t> file_size(const fs::path& path) override;
  Result<std::unique_ptr<OutputFile>> open_output(const fs::path& path) override;
};

}  // namespace talvoro::platform
