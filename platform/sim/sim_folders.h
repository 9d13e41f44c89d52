// Folders under a test's own root, with switches to make either one fail.
#pragma once

#include <filesystem>

#include "core/src/base/file_system.h"
#include "platform/api/folders.h"

namespace talvoro::platform {

class SimFolders final : public Folders {
 public:
  explicit SimFolders(std::filesystem::path root) : root_(std::move(root)) {}

  Result<std::filesystem::path> data_folder() override {
    if (fail_data_) return fail("folder data tidak ditemukan");
    auto dir = root_ / "data";
    if (auto made = FileSystem::real().create_dirs(dir); !made) return fail(made.error());
    return dir;
  }
  Result<std::filesystem::path> temp_folder() override {
    if (fail_temp_) return fail("folder sementara tidak ditemukan");
    auto dir = root_ / "tmp";
    if (auto made = FileSystem::real().create_dirs(dir); !made) return fail(made.error());
    return dir;
  }

  // --- test face ---
  void fail_data_folder(bool on) { fail_data_ = on; }
  void fail_temp_folder(bool on) { fail_temp_ = on; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  bool fail_data_ = false;
  bool fail_temp_ = false;
};

}  // namespace talvoro::platform
