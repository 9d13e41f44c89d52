// Opens addresses and folders with the desktop's default program through
// xdg-open, started directly with an argument vector (never a shell).
#pragma once

#include <chrono>
#include <string>

#include "platform/api/opener.h"

namespace talvoro::platform {

class XdgOpener final : public Opener {
 public:
  // `program` is looked up on PATH; `settle` is how long to wait for it to
  // report that it could not open the target before counting it as started.
  explicit XdgOpener(std::string program = "xdg-open",
                     std::chrono::milliseconds settle = std::chrono::milliseconds(2000))
      : program_(std::move(program)), settle_(settle) {}

  // Windows settings pages ("ms-settings:...") do not exist here and fail;
  // so does a target that xdg-open would read as an option ("-...") or one
  // holding a NUL byte.
  Status open(std::string_view target) override;

 private:
  std::string program_;
  std::chrono::milliseconds settle_;
};

}  // namespace talvoro::platform
