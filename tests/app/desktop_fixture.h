// The application with the desktop shell's hooks installed on the simulated
// shell, and stand-ins for the recording, live and updater sides that record
// what the tray and the shortcut asked of them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/src/live/live_state.h"
#include "src/shell/desktop.h"
#include "tests/app/app_fixture.h"

namespace talvoro::testing_support {

inline rt::Task<void> finished_task() { co_return; }

class DesktopFixture : public AppFixture {
 protected:
  // Writes the settings file, then runs setup with the desktop hooks.
  void start_desktop(bool onboarding_done = true, const std::string& extra_settings = "") {
    std::filesystem::create_directories(data_dir());
    write_text(settings_file(), std::string("{\"onboarding_selesai\": ") + (onboarding_done ? "true" : "false") +
                                    extra_settings + "}");
    AppHooks h = hooks;
    h.signed_in = [this](AppState&) { return signed_in.load(); };
    h.recording_running = [this](AppState&) { return recording.load(); };
    h.start_recording = [this](AppState&) {
      ++starts;
      recording = true;
      return finished_task();
    };
    h.finish_recording_blocking = [this](AppState&) {
      ++finishes;
      recording = false;
    };
    h.shortcut_finish_blocking = [this](AppState&) {
      ++shortcut_finishes;
      recording = false;
    };
    h.live_snapshot = [this](AppState&) { return live; };
    h.spawn_update_check = [this](AppState&) { ++update_checks; };
    h.handle_deep_link = [this](AppState&, std::string_view link) { links.emplace_back(link); };
    install_desktop_hooks(h);
    start(std::move(h));
  }

  bool exists(std::string_view label) { return shell.window(label).has_value(); }
  bool visible(std::string_view label) {
    auto w = shell.window(label);
    return w && w->visible;
  }

  AppHooks hooks;  // set before start_desktop to replace a stand-in
  std::atomic<bool> signed_in{true};
  std::atomic<bool> recording{false};
  LiveStateSnapshot live = initial_live_state();
  std::atomic<int> starts{0};
  std::atomic<int> finishes{0};
  std::atomic<int> shortcut_finishes{0};
  std::atomic<int> update_checks{0};
  std::vector<std::string> links;
};

}  // namespace talvoro::testing_support
