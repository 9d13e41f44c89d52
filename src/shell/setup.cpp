#include "src/shell/setup.h"

#include <algorithm>
#include <cctype>

#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// The first folder in which `open` succeeds.
template <class Open>
std::optional<fs::path> first_that_opens(Open open, const std::vector<std::optional<fs::path>>& candidates) {
  for (const auto& dir : candidates) {
    if (dir && open(*dir)) return *dir;
  }
  return std::nullopt;
}

// Whether a new file can be made in `dir`. A folder that reads but takes no
// file (its permissions, a read-only mount) would fail the start of every
// recording, so it is passed over as one that does not open.
bool takes_new_files(FileSystem& files, const fs::path& dir) {
  const fs::path probe = dir / ".talvoro-tulis";
  if (!files.write_file(probe, "")) return false;
  (void)files.remove_file(probe);
  return true;
}

// The recordings folder is the first in which the index opens and new files
// can be made (else the first in which it opens); the queue opens there or, failing that, in the temporary
// folder. The recording module loads both and keeps them.
Result<std::pair<fs::path, fs::path>> choose_recordings_folders(AppEnv& env, const fs::path& data,
                                                                RecordingModule& recording) {
  FileSystem& files = env.files;
  std::optional<fs::path> temp_recordings;
  if (auto tmp = env.folders.temp_folder()) temp_recordings = *tmp / "talvoro-recordings";

  const std::vector<std::optional<fs::path>> candidates{data / "recordings", temp_recordings};
  auto opens = [&](const fs::path& dir) { return recording.open_recordings_index(files, dir).ok(); };
  auto recordings = first_that_opens([&](const fs::path& dir) { return opens(dir) && takes_new_files(files, dir); },
                                     candidates);
  // Where none takes files, the recordings already there can still be seen.
  if (!recordings) recordings = first_that_opens(opens, candidates);
  if (!recordings) return fail("folder rekaman");
  auto queue = first_that_opens([&](const fs::path& dir) { return recording.open_upload_queue(files, dir); },
                                {*recordings, temp_recordings});
  if (!queue) return fail("antrean unggah");
  return std::pair{*recordings, *queue};
}

// The first failure ends the loop and is ignored.
void register_link_schemes(AppEnv& env, const std::vector<std::string>& schemes) {
  for (const auto& scheme : schemes) {
    if (!env.shell.links().register_link_scheme(scheme)) break;
  }
}

// Each module's background work, in the order of the modules: connectivity,
// recordings repair and retention, upload worker, detection, updater.
void start_background_work(AppState& a) {
  for (Module* m : {static_cast<Module*>(&a.account()), static_cast<Module*>(&a.recording()),
                    static_cast<Module*>(&a.upload()), static_cast<Module*>(&a.detection()),
                    static_cast<Module*>(&a.updater())}) {
    m->start_background(a);
  }
}

void open_first_window(AppState& a, const Pengaturan& start_settings, bool signed_in) {
  if (!start_settings.onboarding_selesai) {
    a.desktop().show_onboarding();
    return;
  }
  apply_autostart(a, start_settings.autostart);
  if (signed_in) {
    a.desktop().show_main_window();
  } else {
    a.desktop().show_onboarding();
  }
}

// The links the program was started with, each once, in order: those the
// link facility received, then the first "talvoro:" argument.
void hand_over_start_links(AppState& a, const std::vector<std::string>& argv) {
  std::vector<std::string> links;
  auto collect = [&](std::string_view raw) {
    std::string link = a.desktop().parse_deep_link(raw);
    if (link.empty() || std::find(links.begin(), links.end(), link) != links.end()) return;
    links.push_back(std::move(link));
  };
  for (const auto& l : a.env.shell.links().start_links()) collect(l);
  if (auto arg = find_deep_link_arg(argv)) collect(*arg);
  for (const auto& l : links) a.account().handle_deep_link(l);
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

std::vector<std::string> restart_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0 || !find_deep_link_arg({args[i]})) kept.push_back(args[i]);
  }
  return kept;
}

Result<std::unique_ptr<AppState>> setup_app_state(AppEnv env, AppModules modules, SetupOptions options) {
  auto data = env.folders.data_folder();
  if (!data) return fail(data.error());

  AppPaths paths;
  paths.data_folder = *data;
  paths.cache_folder = *data / "cache";
  paths.settings_file = *data / "settings.json";
  Pengaturan settings = load_startup_settings(env.files, paths.settings_file, options.build_channel);

  modules.fill_not_built();
  auto folders = choose_recordings_folders(env, *data, *modules.recording);
  if (!folders) return fail(folders.error());
  paths.recordings_folder = folders->first;
  paths.queue_folder = folders->second;

  auto app = std::make_unique<AppState>(env, std::move(modules), options.base_url, std::move(paths),
                                        std::move(settings));
  AppState& a = *app;
  // The opener waits on the blocking pool, which the runtime's stop joins.
  env.opener.stop_waiting_when([&runtime = env.runtime] { return runtime.stopping(); });
  // The account module restores the session first: whether someone is signed
  // in decides the first window, and the other modules build on the session.
  for (Module* m : a.modules().in_attach_order()) m->attach(a);
  const bool signed_in = a.signed_in();
  const Pengaturan start_settings = a.settings_copy();

  register_link_schemes(env, options.link_schemes);
  if (auto made = a.desktop().create_tray(); !made) return fail(made.error());
  start_background_work(a);
  a.desktop().apply_shortcut(start_settings.pintasan_rekam);
  open_first_window(a, start_settings, signed_in);
  hand_over_start_links(a, options.argv);
  return app;
}

}  // namespace talvoro
