// The desktop shell as a module: its parts (windows, window events, tray,
// shortcut, links) behind the desktop seam, and its commands.
#pragma once

#include "src/ipc/dispatcher.h"
#include "src/shell/modules.h"
#include "src/shell/state.h"

namespace talvoro {

class DesktopShell : public DesktopModule {
 public:
  void attach(AppState& app) override { app_ = &app; }
  Status create_tray() override;
  void apply_shortcut(std::string_view shortcut) override;
  void show_main_window() override;
  void show_onboarding() override;
  std::string parse_deep_link(std::string_view raw) override;
  void on_window_event(const platform::WindowEvent& e) override;
  void on_tray_menu(std::string_view item_id) override;
  void on_tray_icon_click(const platform::TrayEvent& e) override;
  void on_global_shortcut(std::string_view accelerator, platform::KeyState state) override;
  void on_second_instance(const std::vector<std::string>& args) override;
  void on_deep_link_urls(std::string_view links_json) override;

 protected:
  AppState& app() { return *app_; }

 private:
  AppState* app_ = nullptr;
};

// show_main, onboarding_done, panel_show and shortcut_set.
void register_desktop_commands(Dispatcher& d);

// The embedded interface as the shell serves it, under the policy `csp`.
platform::PageSource embedded_page_source(std::string csp);

}  // namespace talvoro
