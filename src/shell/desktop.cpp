/*
 * Connects the desktop seam to the shell's free functions: each override forwards to the function
 * of the same name, adding the attached AppState where it is needed. attach must come first, since
 * app() dereferences a pointer that starts null.
 */
#include "src/shell/desktop.h"

#include "src/config/assets.h"
#include "src/shell/links.h"
#include "src/shell/shortcut.h"
#include "src/shell/tray.h"
#include "src/shell/window_events.h"
#include "src/shell/windows.h"

namespace talvoro {

Status DesktopShell::create_tray() { return talvoro::create_tray(app()); }
void DesktopShell::apply_shortcut(std::string_view s) { (void)talvoro::apply_shortcut(app(), s); }
void DesktopShell::show_main_window() { talvoro::show_main_window(app()); }
void DesktopShell::show_onboarding() { talvoro::show_onboarding(app()); }
// The talvoro:: prefix is required: unqualified, the name would find this member, which takes the
// same argument, and call itself without end.
std::string DesktopShell::parse_deep_link(std::string_view raw) { return talvoro::parse_deep_link(raw); }
void DesktopShell::on_window_event(const platform::WindowEvent& e) { talvoro::on_window_event(app(), e); }
void DesktopShell::on_tray_menu(std::string_view id) { talvoro::on_tray_menu(app(), id); }
void DesktopShell::on_tray_icon_click(const platform::TrayEvent& e) { talvoro::on_tray_icon_click(app(), e); }
void DesktopShell::on_global_shortcut(std::string_view acc, platform::KeyState k) {
  talvoro::on_global_shortcut(app(), acc, k);
}
void DesktopShell::on_second_instance(const std::vector<std::string>& args) {
  talvoro::on_second_instance(app(), args);
}
void DesktopShell::on_deep_link_urls(std::string_view json) { talvoro::on_deep_link_urls(app(), json); }

void register_desktop_commands(Dispatcher& d) {
  register_window_commands(d);
  register_shortcut_commands(d);
}

platform::PageSource embedded_page_source(std::string csp) {
  platform::PageSource pages;
  pages.content_security_policy = std::move(csp);
  // Captures nothing, so it stays valid after this function returns.
  pages.find = [](std::string_view path) -> std::optional<platform::PageAsset> {
    // The lookup keys begin with "/", so path is expected without one: "index.html" is looked up
    // as "/index.html".
    auto asset = config::lookup_asset("/" + std::string(path));
    if (!asset) return std::nullopt;
    return platform::PageAsset{std::move(asset->mime), std::move(asset->body)};
  };
  return pages;
}

}  // namespace talvoro
