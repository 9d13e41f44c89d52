#include "src/shell/setup.h"

#include <algorithm>
#include <cctype>

#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// The first folder in which `open` succeeds.
std::optional<fs::path> first_that_opens(const std::function<Status(const fs::path&)>& open,
                                         const std::vector<std::optional<fs::path>>& candidates) {
  for (const auto& dir : candidates) {
    if (dir && open(*dir)) return *dir;
  }
  return std::nullopt;
}

void run(const AppHooks::Step& step, AppState& app) {
  if (step) step(app);
}

}  // namespace

Pengaturan load_startup_settings(FileSystem& files, const fs::path& path, std::string_view build_channel) {
  auto text = files.read_file(path);
  if (text) {
    auto parsed = parse_pengaturan(*text);
    if (parsed) return std::move(parsed).value();
  }
  // No file (first run) or one that had to be discarded: the defaults, on
  // the channel this build belongs to. A damaged file must not move a stable
  // build onto the beta channel. Nothing is written until the first save.
  Pengaturan p = default_pengaturan();
  p.kanal_pembaruan = channel_from_build_text(build_channel);
  return p;
}

std::optional<std::string> find_deep_link_arg(const std::vector<std::string>& args) {
  constexpr std::string_view prefix = "talvoro:";
  for (const auto& a : args) {
    if (a.size() <= prefix.size()) continue;
    const bool match = std::equal(prefix.begin(), prefix.end(), a.begin(), [](char p, char c) {
      return p == static_cast<char>(std::tolower(static_cast<unsigned char>(c))) &&
             static_cast<unsigned char>(c) < 0x80;
    });
    if (match) return a;
  }
  return std::nullopt;
}

Result<std::unique_ptr<AppState>> setup_app_state(AppEnv env, AppHooks hooks, SetupOptions options) {
  // 1. Data folder.
  auto data = env.folders.data_folder();
  if (!data) return fail(data.error());

  // 3. Paths.
  AppPaths paths;
  paths.data_folder = *data;
  paths.cache_folder = *data / "cache";
  paths.settings_file = *data / "settings.json";

  // 4. Settings.
  Pengaturan settings = load_startup_settings(env.files, paths.settings_file, options.build_channel);

  // 5, 6. Recordings folder, then the queue where the index opened.
  FileSystem& files = env.files;
  const auto ensure_dir = [&files](const fs::path& dir) { return files.create_dirs(dir); };
  if (!options.open_recordings_index) options.open_recordings_index = ensure_dir;
  if (!options.open_upload_queue) options.open_upload_queue = ensure_dir;
  std::optional<fs::path> temp_recordings;
  if (auto tmp = env.folders.temp_folder()) temp_recordings = *tmp / "talvoro-recordings";

  auto recordings = first_that_opens(options.open_recordings_index, {*data / "recordings", temp_recordings});
  if (!recordings) return fail("folder rekaman");
  auto queue = first_that_opens(options.open_upload_queue, {*recordings, temp_recordings});
  if (!queue) return fail("antrean unggah");
  paths.recordings_folder = *recordings;
  paths.queue_folder = *queue;

  // 11. The state (the live-idle watch and the other primitives are members).
  auto app = std::make_unique<AppState>(env, std::move(hooks), options.base_url, std::move(paths),
                                        std::move(settings));
  AppState& a = *app;
  const AppHooks& h = a.hooks;

  // 12 to 14.
  run(h.restore_session, a);
  const bool signed_in = a.signed_in();
  const Pengaturan start_settings = a.settings_copy();
  run(h.bind_cache, a);

  // 16. Link schemes; the first failure ends the loop.
  for (const auto& scheme : options.link_schemes) {
    if (!env.shell.links().register_link_scheme(scheme)) break;
  }

  // 17. Tray.
  if (h.create_tray) {
    if (auto made = h.create_tray(a); !made) return fail(made.error());
  }

  // 18 to 26: the background work, in this order.
  run(h.start_connectivity_monitor, a);
  run(h.repair_recordings, a);
  run(h.start_retention, a);
  run(h.queue_finished_recordings, a);
  run(h.start_upload_worker, a);
  run(h.start_catalog_fetch, a);
  run(h.start_detection_thread, a);
  // 25: the notification-click handler is the hook itself; the shell's
  // handler forwards clicks to it (see AppHost).
  run(h.start_periodic_update_check, a);

  // 27. Recording shortcut.
  if (h.apply_shortcut) h.apply_shortcut(a, start_settings.pintasan_rekam);

  // 28. First window.
  if (start_settings.onboarding_selesai) {
    apply_autostart(a, start_settings.autostart);
    run(signed_in ? h.show_main_window : h.show_onboarding, a);
  } else {
    run(h.show_onboarding, a);
  }

  // 29. Links given at start, each once, in order.
  std::vector<std::string> links;
  auto collect = [&](std::string_view raw) {
    std::string link = h.parse_deep_link ? h.parse_deep_link(raw) : unicode::trim(raw);
    if (link.empty() || std::find(links.begin(), links.end(), link) != links.end()) return;
    links.push_back(std::move(link));
  };
  for (const auto& l : env.shell.links().start_links()) collect(l);
  if (auto arg = find_deep_link_arg(options.argv)) collect(*arg);
  if (h.handle_deep_link) {
    for (const auto& l : links) h.handle_deep_link(a, l);
  }
  return app;
}

}  // namespace talvoro
