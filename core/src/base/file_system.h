// The file operations that stores need, behind one small interface so tests can
// break exactly the call they name (see tests/support/faulty_file_system.h).
// Folders are created 0700 and files 0600: everything under the data folder is
// the user's alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/src/base/result.h"

namespace talvoro {

namespace fs = std::filesystem;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole file; an error when it is missing or unreadable.
  virtual Result<std::string> read_file(const fs::path& path) = 0;
  // Creates or truncates `path` (0600), writes `data` and flushes it to disk.
  virtual Status write_file(const fs::path& path, std::string_view data) = 0;
  // Appends `data` to `path` (created 0600 when missing) in one write.
  virtual Status append_file(const fs::path& path, std::string_view data) = 0;
  // Renames `from` over `to` and flushes the folder, so the rename survives a power cut.
  virtual Status rename(const fs::path& from, const fs::path& to) = 0;
  // Creates `path` and its missing parents (0700).
  virtual Status create_dirs(const fs::path& path) = 0;
  // Removes a file; a missing file is no error.
  virtual Status remove_file(const fs::path& path) = 0;
  // The size of a regular file; an error when it is missing or unreadable.
  virtual Result<std::uint64_t> file_size(const fs::path& path) = 0;

  // The real, POSIX file system.
  static FileSystem& real();
};

}  // namespace talvoro
