// The file operations that stores need, behind one small interface so tests can
// break exactly the call they name (see tests/support/faulty_file_system.h).
// Folders are created 0700 and files 0600: everything under the data folder is
// the user's alone.
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvoro {

namespace fs = std::filesystem;

// A file written in pieces and made durable once at its end.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all of `data` or fails.
  virtual Status write(std::span<const std::byte> data) = 0;
  // Makes what was written durable (fdatasync).
  virtual Status sync() = 0;
};

// The real implementation is platform/linux/file_system_linux.h, handed out
// by the composition root.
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

  // Creates or truncates `path` (0600) for writing in pieces.
  virtual Result<std::unique_ptr<OutputFile>> open_output(const fs::path& path) = 0;
};

}  // namespace talvoro
