// Opens addresses and folders with the desktop's default program through
// xdg-open, started directly with an argument vector (never a shell).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/api/opener.h"

namespace talvoro::platform {

class XdgOpener final : public Opener {
 public:
  // A program with its arguments.
  using Command = std::vector<std::string>;

  // The desktops' own sound settings on their input devices, tried in order:
  // GNOME, Plasma, then PulseAudio's volume control.
  static std::vector<Command> default_sound_settings();

  // `program` is looked up on PATH; `settle` is how long to wait for it to
  // report that it could not open the target before counting it as started.
  // `sound_settings`: what the microphone privacy page opens (the first
  // one installed).
  explicit XdgOpener(std::string program = "xdg-open",
                     std::chrono::milliseconds settle = std::chrono::milliseconds(2000),
                     std::vector<Command> sound_settings = default_sound_settings())
      : program_(std::move(program)), settle_(settle), sound_settings_(std::move(sound_settings)) {}

  // The microphone privacy page ("ms-settings:privacy-microphone") opens the
  // desktop's sound settings, where a microphone is chosen, unmuted and
  // turned up (the desktop has no per-program microphone permission). Other
  // Windows settings pages do not exist here and fail; so does a target that
  // xdg-open would read as an option ("-...") or one holding a NUL byte.
  Status open(std::string_view target) override;
  void stop_waiting_when(std::function<bool()> give_up) override { give_up_ = std::move(give_up); }

 private:
  // `missing`, when given, says whether the program is not installed.
  Status start(Command argv, std::chrono::milliseconds settle, bool* missing = nullptr);

  std::string program_;
  std::chrono::milliseconds settle_;
  std::vector<Command> sound_settings_;
  std::function<bool()> give_up_;
};

}  // namespace talvoro::platform
