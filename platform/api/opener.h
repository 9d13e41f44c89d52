// Asks the desktop to open a web address, a system settings page or a folder
// with the user's default program.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"

namespace talvoro::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the default program for `target` (an address such as
  // "https://...", a settings page such as "ms-settings:privacy-microphone",
  // or a folder path) and returns without waiting for it. The target is passed
  // as data, never through a command interpreter. Fails when the desktop has
  // no program for it or it could not be started. Any thread.
  virtual Status open(std::string_view target) = 0;
  // An opener that waits a moment for the program to report a failure stops
  // waiting once `give_up` holds (the program then counts as started), so
  // that the program's end need not wait for it. Set before the first open.
  virtual void stop_waiting_when(std::function<bool()> give_up) { (void)give_up; }
};

}  // namespace talvoro::platform
