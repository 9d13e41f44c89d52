// Folders under a test's own root, with switches to make either one fail.
#pragma once

#include <filesystem>

#include "platform/api/folders.h"

namespace talvoro::platform {

// Makes each folder when it is asked for, not at construction, so a folder deleted in between
// comes back at the next call. The fail switches are checked first, so a scripted failure leaves
// the disk untouched.
class SimFolders final : public Folders {
 public:
  explicit SimFolders(std::filesystem::path root) : root_(std::move(root)) {}

  Result<std::filesystem::path> data_folder() override {
    if (fail_data_) return fail("folder data tidak ditemukan");
    auto dir = root_ / "data";
    if (!make_dir(dir)) return fail("folder tidak bisa dibuat: " + dir.string());
    return dir;
  }
  Result<std::filesystem::path> temp_folder() override {
    if (fail_temp_) return fail("folder sementara tidak ditemukan");
    auto dir = root_ / "tmp";
    if (!make_dir(dir)) return fail("folder tidak bisa dibuat: " + dir.string());
    return dir;
  }

  // --- test face ---
  void fail_data_folder(bool on) { fail_data_ = on; }
  void fail_temp_folder(bool on) { fail_temp_ = on; }
  const std::filesystem::path& root() const { return root_; }

 private:
  static bool make_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // The error_code form reports trouble without throwing. Its bool result is false for a folder
    // that already exists, so success is judged by the error code instead.
    std::filesystem::create_directories(dir, ec);
    return !ec;
  }

  std::filesystem::path root_;
  bool fail_data_ = false;
  bool fail_temp_ = false;
};

}  // namespace talvoro::platform
