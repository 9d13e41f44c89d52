#include "src/shell/desktop.h"

#include "src/config/assets.h"
#include "src/shell/links.h"
#include "src/shell/shortcut.h"
#include "src/shell/tray.h"
#include "src/shell/window_events.h"
#include "src/shell/windows.h"

namespace talvoro {
namespace {

template <class F, class G>
void fill(F& slot, G fn) {
  if (!slot) slot = std::move(fn);
}

}  // namespace

void install_desktop_hooks(AppHooks& h) {
  fill(h.create_tray, [](AppState& a) { return create_tray(a); });
  fill(h.apply_shortcut, [](AppState& a, std::string_view s) { (void)apply_shortcut(a, s); });
  fill(h.show_main_window, [](AppState& a) { show_main_window(a); });
  fill(h.show_onboarding, [](AppState& a) { show_onboarding(a); });
  fill(h.parse_deep_link, [](std::string_view s) { return parse_deep_link(s); });
  fill(h.on_window_event, [](AppState& a, const platform::WindowEvent& e) { on_window_event(a, e); });
  fill(h.on_tray_menu, [](AppState& a, std::string_view id) { on_tray_menu(a, id); });
  fill(h.on_tray_icon_click, [](AppState& a, const platform::TrayEvent& e) { on_tray_icon_click(a, e); });
  fill(h.on_global_shortcut,
       [](AppState& a, std::string_view acc, platform::KeyState k) { on_global_shortcut(a, acc, k); });
  fill(h.on_second_instance, [](AppState& a, const std::vector<std::string>& args) { on_second_instance(a, args); });
  fill(h.on_deep_link_urls, [](AppState& a, std::string_view json) { on_deep_link_urls(a, json); });
}

void register_desktop_commands(Dispatcher& d) {
  register_window_commands(d);
  register_shortcut_commands(d);
}

platform::PageSource embedded_page_source(std::string csp) {
  platform::PageSource pages;
  pages.content_security_policy = std::move(csp);
  pages.find = [](std::string_view path) -> std::optional<platform::PageAsset> {
    auto asset = config::lookup_asset("/" + std::string(path));
    if (!asset) return std::nullopt;
    return platform::PageAsset{std::move(asset->mime), std::move(asset->body)};
  };
  return pages;
}

}  // namespace talvoro
