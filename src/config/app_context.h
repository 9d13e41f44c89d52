// The application context the shell is handed before its first window: the
// fixed configuration, the embedded interface, the default window icon and the
// window command grants (see permissions.h: window_may_call).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "src/config/app_config.h"
#include "src/config/window_icon.h"

namespace talvoro::config {

struct AppContext {
  std::string product_name;     // "talvoro"
  SemVer version;               // 0.4.2
  std::string version_text;     // "0.4.2"
  std::string identifier;       // "id.talvoro.desktop"
  std::string package_name;     // "talvoro-desktop"
  std::string description;      // "Aplikasi desktop talvoro.id (Windows)"
  std::string csp;              // production policy with the script hash, as pages are served
  std::string link_scheme;      // "talvoro"
  std::string updater_endpoint;
  UpdaterKey updater_key;
  std::string updater_install_mode;  // "passive"
  RgbaIcon window_icon;              // 32 × 32
#ifdef TALVORO_DEV_BUILD
  std::string dev_url;  // where a development build may load its pages from
  std::string dev_csp;
#endif
};

// Builds the context once at start-up; fails only on a broken build (a version
// or updater key that does not parse, an asset table without the page).
Result<AppContext> build_app_context();
// The same with the page's meeting audio allowed from `media_origin` in place
// of the build's origin.
Result<AppContext> build_app_context(std::string_view media_origin);

}  // namespace talvoro::config
