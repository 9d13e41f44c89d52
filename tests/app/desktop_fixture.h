// The application with the real desktop module on the simulated shell, and
// stand-ins for the account, recording, live and updater modules that record
// what the tray, the shortcut and the windows asked of them.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/src/live/live_state.h"
#include "src/shell/desktop.h"
#include "tests/app/app_fixture.h"

namespace talvoro::testing_support {

inline rt::Task<void> finished_task() { co_return; }

// What the stand-ins answer and count; a test sets the functions before
// start_desktop to replace a stand-in's default.
struct StandIns {
  std::atomic<bool> signed_in{true};
  std::atomic<bool> recording{false};
  LiveStateSnapshot live = initial_live_state();
  std::atomic<int> starts{0};
  std::atomic<int> finishes{0};
  std::atomic<int> update_checks{0};
  std::vector<std::string> links;
  std::function<rt::Task<void>(bool download)> check_for_update;
  std::function<void()> stop_live;
  std::function<rt::Task<void>()> start_live;
  std::function<std::optional<std::string>()> quit_finish_blocking;
  std::function<void()> stop_level_monitor;
};

class StandInAccount final : public NotBuiltAccount {
 public:
  explicit StandInAccount(StandIns& s) : s_(s) {}
  bool signed_in() override { return s_.signed_in; }
  void handle_deep_link(std::string_view link) override { s_.links.emplace_back(link); }

 private:
  StandIns& s_;
};

class StandInRecording final : public NotBuiltRecording {
 public:
  explicit StandInRecording(StandIns& s) : s_(s) {}
  bool recording_running() override { return s_.recording; }
  rt::Task<void> start_recording() override {
    ++s_.starts;
    s_.recording = true;
    return finished_task();
  }
  void finish_recording_blocking() override {
    ++s_.finishes;
    s_.recording = false;
  }
  std::optional<std::string> quit_finish_blocking() override {
    return s_.quit_finish_blocking ? s_.quit_finish_blocking() : std::nullopt;
  }
  void stop_level_monitor() override {
    if (s_.stop_level_monitor) s_.stop_level_monitor();
  }

 private:
  StandIns& s_;
};

class StandInLive final : public NotBuiltLive {
 public:
  explicit StandInLive(StandIns& s) : s_(s) {}
  LiveStateSnapshot live_snapshot() override { return s_.live; }
  void stop_live() override {
    if (s_.stop_live) s_.stop_live();
  }
  rt::Task<void> start_live() override { return s_.start_live ? s_.start_live() : finished_task(); }

 private:
  StandIns& s_;
};

class StandInUpdater final : public NotBuiltUpdater {
 public:
  explicit StandInUpdater(StandIns& s) : s_(s) {}
  void spawn_update_check() override { ++s_.update_checks; }
  rt::Task<void> check_for_update(bool download) override {
    return s_.check_for_update ? s_.check_for_update(download) : finished_task();
  }

 private:
  StandIns& s_;
};

class DesktopFixture : public AppFixture, protected StandIns {
 protected:
  // Writes the settings file, then runs setup with the desktop module and
  // the stand-ins; `modules` may hold replacements of them.
  void start_desktop(bool onboarding_done = true, const std::string& extra_settings = "") {
    std::filesystem::create_directories(data_dir());
    write_text(settings_file(), std::string("{\"onboarding_selesai\": ") + (onboarding_done ? "true" : "false") +
                                    extra_settings + "}");
    StandIns& s = *this;
    AppModules m = std::move(modules);
    if (!m.account) m.account = std::make_unique<StandInAccount>(s);
    if (!m.recording) m.recording = std::make_unique<StandInRecording>(s);
    if (!m.live) m.live = std::make_unique<StandInLive>(s);
    if (!m.updater) m.updater = std::make_unique<StandInUpdater>(s);
    if (!m.desktop) m.desktop = std::make_unique<DesktopShell>();
    start(std::move(m));
  }

  StandIns& stand_ins() { return *this; }

  bool exists(std::string_view label) { return shell.window(label).has_value(); }
  bool visible(std::string_view label) {
    auto w = shell.window(label);
    return w && w->visible;
  }

  AppModules modules;  // set before start_desktop to replace a stand-in
};

}  // namespace talvoro::testing_support
