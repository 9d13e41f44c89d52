// Runs a downloaded, already verified update installer, and starts the
// program anew after it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace talvoro::platform {

class Installer {
 public:
  virtual ~Installer() = default;
  // Writes `bytes` into a folder only this user can reach, under one fixed
  // name, and runs that file by its absolute path with `args` (no command
  // interpreter). Succeeds only when it exits with status 0. When it has not
  // ended within `bound`, it and the processes it started are stopped and the
  // call fails. Blocks for the whole run: call it on the blocking pool. The
  // error is a short Indonesian text.
  virtual Status run_installer(std::string_view bytes, const std::vector<std::string>& args,
                               std::chrono::milliseconds bound) = 0;
};

// Starts this program again in place of the current process, with `args`
// (the program's path first, as it was started). Call only after every
// resource a new copy would claim (the single-instance lock) is released.
// Returns only when the new program could not be started.
class Restarter {
 public:
  virtual ~Restarter() = default;
  virtual Status restart(const std::vector<std::string>& args) = 0;
};

}  // namespace talvoro::platform
