// talvoro-desktop: checks the built-in backend, builds the configuration,
// starts the shell with its components and the application state, then gives
// the main thread to the windowing event loop.
#include <cstdio>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/src/file_system.h"
#include "core/src/runtime/runtime.h"
#include "platform/linux/folders_linux.h"
#include "platform/linux/open_in_shell_linux.h"
#include "platform/linux/os_version_linux.h"
#include "platform/linux/time_source_linux.h"
#include "core/src/http/http_client.h"
#include "core/src/session.h"
#include "core/src/token_store.h"
#include "platform/linux/audio_pulse_linux.h"
#include "platform/linux/credential_store_linux.h"
#include "src/audio/recording_commands.h"
#include "src/audio/recording_wiring.h"
#include "src/startup.h"

#include "platform/linux/shell_linux.h"
#include "src/config/app_context.h"
#include "src/config/assets.h"
#include "src/config/permissions.h"

namespace {

// Hands the embedded pages, their policy and the window icon to the shell.
talvoro::Status build_context(talvoro::platform::Shell& shell) {
  using namespace talvoro;
  auto context = config::build_app_context();
  if (!context) return fail(context.error());
  platform::PageSource pages;
  pages.content_security_policy = context->csp;
  pages.find = [](std::string_view path) -> std::optional<platform::PageAsset> {
    auto asset = config::lookup_asset("/" + std::string(path));
    if (!asset) return std::nullopt;
    return platform::PageAsset{std::move(asset->mime), std::move(asset->body)};
  };
  shell.set_page_source(std::move(pages));
  const auto& icon = context->window_icon;
  shell.set_window_icon(platform::Icon{icon.width, icon.height, icon.pixels});
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvoro;
  std::vector<std::string> args(argv, argv + argc);

  platform::XdgFolders folders{std::string(build::kAppIdentifier)};
  auto data = folders.data_folder();
  if (!data) {
    std::fprintf(stderr, "gagal memulai aplikasi talvoro: %s\n", data.error().message.c_str());
    return 1;
  }
  platform::ShellLinuxOptions options;
  options.app_identifier = std::string(build::kAppIdentifier);
  options.product_name = std::string(build::kProductName);
  options.data_folder = *data;
  auto shell = platform::ShellLinux::create(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "gagal memulai aplikasi talvoro: %s\n", shell.error().message.c_str());
    return 1;
  }

  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::XdgOpener opener;
  platform::LinuxOsInfo os;
  AppEnv env{**shell, opener, os, folders, FileSystem::real(), runtime};

  AppHost host([](std::string_view label, std::string_view command) {
    return config::window_may_call(label, command);
  });
  StartupConfig config;
  config.built_base_url = std::string(build::kBaseUrl);
  config.dev_build = build::kDevBuild;
  config.argv = args;
  config.build_channel = std::string(build::kReleaseChannel);
  config.build_context = [&shell] { return build_context(**shell); };

  // The signed-in session and the recording pipeline on this desktop's sound
  // server; the recorder is installed once the application state exists.
  platform::SecretServiceCredentialStore credentials;
  std::shared_ptr<http::Client> client;
  if (auto made = http::Client::create(runtime, http::backend_client_config())) client = *made;
  std::unique_ptr<BackendSession> session;
  if (client) {
    session = std::make_unique<BackendSession>(std::string(build::kBaseUrl), std::string(build::kVersion), client,
                                               runtime, device_session_entry(&credentials));
  }
  platform::PulseAudioPlatform audio;
  std::unique_ptr<RecordingServices> recording;
  config.hooks.restore_session = [&](AppState& app) {
    if (session) (void)session->restore_stored_session();
    RecordingWiring w{.audio = audio};
    w.app_version = std::string(build::kVersion);
    w.os_name = "linux";
    if (session) {
      BackendSession* s = session.get();
      w.current_user_id = [s]() -> std::optional<std::string> {
        auto u = s->current_user_id();
        if (!u) return std::nullopt;
        return u->user_id;
      };
      w.backend.get = [s](std::string path) { return get_json_etag(*s, std::move(path)); };
      w.backend.post = [s](std::string path, Json body) {
        return send_authorized(*s, ApiMethod::post, std::move(path), std::move(body));
      };
      w.backend.set_net_online = [&app](bool on) { app.online = on; };
    }
    if (auto installed = install_recording(app, std::move(w))) recording = std::move(*installed);
  };
  config.hooks.signed_in = [&](AppState&) { return session && session->current_user_id().has_value(); };
  config.register_commands = [](Dispatcher& d) { register_recording_commands(d); };

  auto code = run_application(env, host, std::move(config));
  recording.reset();
  runtime.stop();
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message.c_str());
    return 1;
  }
  return *code;
}
