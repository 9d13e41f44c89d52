// talvoro-desktop: checks the built-in backend, builds the configuration,
// starts the shell with its components and the application state, then gives
// the main thread to the windowing event loop.
#include <cstdio>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/src/file_system.h"
#include "core/src/runtime/runtime.h"
#include "platform/linux/credential_store_linux.h"
#include "platform/linux/folders_linux.h"
#include "platform/linux/host_name_linux.h"
#include "platform/linux/open_in_shell_linux.h"
#include "platform/linux/os_version_linux.h"
#include "platform/linux/random_source_linux.h"
#include "platform/linux/time_source_linux.h"
#include "core/src/session.h"
#include "platform/linux/audio_pulse_linux.h"
#include "src/audio/recording_commands.h"
#include "src/audio/recording_wiring.h"
#include "src/auth_module.h"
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
  platform::SecretServiceCredentialStore credentials;
  platform::GetrandomSource random;
  platform::LinuxHostName host_name;

  AppHost host([](std::string_view label, std::string_view command) {
    return config::window_may_call(label, command);
  });
  StartupConfig config;
  config.built_base_url = std::string(build::kBaseUrl);
  config.dev_build = build::kDevBuild;
  config.argv = args;
  config.build_channel = std::string(build::kReleaseChannel);
  config.build_context = [&shell] { return build_context(**shell); };

  // The recording pipeline on this desktop's sound server, installed once the
  // backend side exists (the sign-in's restore step makes it).
  platform::PulseAudioPlatform audio;
  std::unique_ptr<RecordingServices> recording;
  auto sign_out = std::make_shared<RecordingSignOut>();
  install_auth_hooks(config.hooks, AuthPlatform{&credentials, &random, &host_name, sign_out});
  auto restore_auth = config.hooks.restore_session;
  config.hooks.restore_session = [&, restore_auth, sign_out](AppState& app) {
    if (restore_auth) restore_auth(app);
    RecordingWiring w{.audio = audio};
    w.app_version = std::string(build::kVersion);
    w.os_name = "linux";
    if (AuthModule* auth = app.auth.get()) {
      w.current_user_id = [auth]() -> std::optional<std::string> {
        auto u = auth->session().current_user_id();
        if (!u) return std::nullopt;
        return u->user_id;
      };
      w.backend.get = [auth](std::string path) { return get_json_etag(auth->session(), std::move(path)); };
      w.backend.post = [auth](std::string path, Json body) {
        return send_authorized(auth->session(), ApiMethod::post, std::move(path), std::move(body));
      };
      w.backend.set_net_online = [auth](bool on) { auth->net().set_net_online(on); };
      w.backend.session_expired = [auth] { auth->auth().notify_session_expired_once(); };
    }
    if (auto installed = install_recording(app, std::move(w))) {
      recording = std::move(*installed);
      sign_out->attach(recording.get());
    }
  };
  config.register_commands = [](Dispatcher& d) {
    register_auth_commands(d);
    register_recording_commands(d);
  };
  auto code = run_application(env, host, std::move(config));
  sign_out->attach(nullptr);
  recording.reset();
  runtime.stop();
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message.c_str());
    return 1;
  }
  return *code;
}
