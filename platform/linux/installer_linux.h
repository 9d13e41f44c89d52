// The installer run on Linux: the bytes go to {folder}/talvoro-installer
// (the folder made 0700 and checked to be this user's own), are executed with
// posix_spawn in a process group of their own with only the standard
// streams, and the group is stopped with SIGTERM, then SIGKILL, when the
// bound passes.
#pragma once

#include <filesystem>

#include "platform/api/installer.h"

namespace talvoro::platform {

class InstallerLinux final : public Installer {
 public:
  explicit InstallerLinux(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Status run_installer(std::string_view bytes, const std::vector<std::string>& args,
                       std::chrono::milliseconds bound) override;

 private:
  std::filesystem::path folder_;
};

// execv of the program file this process was started from (its path read at
// construction, so an installer that replaced the file starts the new one),
// passing on only the standard streams.
class RestarterLinux final : public Restarter {
 public:
  RestarterLinux();
  Status restart(const std::vector<std::string>& args) override;

 private:
  std::string exe_;
};

}  // namespace talvoro::platform
