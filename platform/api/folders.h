// Where the program keeps its files.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace talvoro::platform {

class Folders {
 public:
  virtual ~Folders() = default;

  // The application's data folder (the user's local data folder joined with
  // the application identifier), created 0700 when missing.
  virtual Result<std::filesystem::path> data_folder() = 0;
  // A temporary folder private to this user (0700, owned by the user); the
  // fallback home of the recordings.
  virtual Result<std::filesystem::path> temp_folder() = 0;
};

}  // namespace talvoro::platform
