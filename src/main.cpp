// talvoro-desktop: checks the built-in backend, builds the configuration,
// starts the shell with its components and the application state, then gives
// the main thread to the windowing event loop.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "build_base_url.h"
#include "build_config.h"
#include "core/src/runtime/runtime.h"
#include "platform/linux/credential_store_linux.h"
#include "platform/linux/file_system_linux.h"
#include "platform/linux/folders_linux.h"
#include "platform/linux/host_name_linux.h"
#include "platform/linux/installer_linux.h"
#include "platform/linux/open_in_shell_linux.h"
#include "platform/linux/os_version_linux.h"
#include "platform/linux/random_source_linux.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/standard_streams_linux.h"
#include "platform/linux/time_source_linux.h"
#include "platform/linux/websocket_linux.h"
#include "core/src/account/session.h"
#include "platform/linux/audio_pulse_linux.h"
#include "platform/linux/consent_store_linux.h"
#include "platform/linux/process_list_linux.h"
#include "platform/linux/window_list_linux.h"
#include "src/recording/recording_wiring.h"
#include "src/detection/detection_module.h"
#include "src/account/auth_module.h"
#include "src/live/live_module.h"
#include "src/config/app_context.h"
#include "src/config/permissions.h"
#include "src/shell/desktop.h"
#include "src/shell/startup.h"
#include "src/updater/updater_module.h"
#include "src/upload/upload_module.h"

using namespace talvoro;

int main(int argc, char** argv) {
  platform::keep_standard_streams_open();
  platform::keep_running_on_broken_pipes();
  std::vector<std::string> args(argv, argv + argc);
  const std::string start_failed = "gagal memulai aplikasi talvoro: ";

  platform::PosixFileSystem files;
  platform::XdgFolders folders{std::string(build::kAppIdentifier), files};
  auto data = folders.data_folder();
  if (!data) {
    std::fprintf(stderr, "%s%s\n", start_failed.c_str(), data.error().message.c_str());
    return 1;
  }
  platform::ShellLinuxOptions shell_options;
  shell_options.app_identifier = std::string(build::kAppIdentifier);
  shell_options.product_name = std::string(build::kProductName);
  shell_options.data_folder = *data;
  // A development build may be driven by WebDriver for the end-to-end tests.
  shell_options.automation =
      build::kDevBuild && std::ranges::count(args | std::views::drop(1), std::string_view("--automation")) > 0;
  // The test build's pages play meeting audio from the stand-in storage.
  shell_options.trusted_certificate = std::string(build::kTestServerCertFile);
  shell_options.trusted_certificate_host = "127.0.0.1";
  auto made = platform::ShellLinux::create(shell_options, files);
  if (!made) {
    std::fprintf(stderr, "%s%s\n", start_failed.c_str(), made.error().message.c_str());
    return 1;
  }
  platform::ShellLinux& shell = **made;

  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::XdgOpener opener;
  platform::LinuxOsInfo os;
  AppEnv env{shell, opener, os, folders, files, runtime};
  platform::SecretServiceCredentialStore credentials;
  platform::GetrandomSource random;
  platform::LinuxHostName host_name;

  AppHost host(config::gate_allows);
  StartupConfig config;
  config.built_base_url = std::string(build::kProgramBaseUrl);
  config.dev_build = build::kDevBuild;
  config.argv = args;
  config.build_channel = std::string(build::kReleaseChannel);
  // The shell's calls from another thread wait for the UI thread, which is
  // waiting for this one: the thread only builds, the UI thread hands over.
  std::optional<config::AppContext> context;
  config.build_context = [&context]() -> Status {
    auto built = config::build_app_context(build::kProgramMediaOrigin);
    if (!built) return fail(built.error());
    context = std::move(built).value();
    return {};
  };
  config.apply_context = [&shell, &context] {
    shell.set_page_source(embedded_page_source(context->csp));
    auto& icon = context->window_icon;
    shell.set_window_icon(platform::Icon{icon.width, icon.height, std::move(icon.pixels)});
  };

  // The subsystems of this build; a slot left empty is its NotBuilt* object
  // (src/shell/modules.h).
  platform::PulseAudioPlatform audio;
  // Meeting detection: the programs using the microphone from the sound
  // server, processes from /proc, window titles from the X display. Linux
  // executables carry no ".exe", so it is added on both sides of the match.
  platform::PulseConsentStore consent;
  platform::ProcProcessList processes;
  platform::X11WindowList windows;
  AppModules& modules = config.modules;
  modules.account = std::make_unique<AccountSubsystem>(AuthPlatform{&credentials, &random, &host_name, nullptr});
  // The live channels' WebSocket to the speech-to-text provider (the test
  // build also trusts its own authority, where the stand-ins run).
  platform::BeastWebSocketConnector stt_socket(time, std::string(build::kTestCaFile));
  modules.live = std::make_unique<LiveSubsystem>(std::string(build::kVersion), "linux", &stt_socket);
  modules.recording = std::make_unique<RecordingSubsystem>(RecordingWiring{.audio = audio});
  modules.upload = std::make_unique<UploadSubsystem>();
  modules.detection = std::make_unique<DetectionService>(
      DetectionPlatform{consent, processes, windows, {.append_exe_suffix = true}});
  // Installers run from a private folder of the data folder; a successful
  // install ends the run and starts the program again below.
  platform::InstallerLinux installer{std::filesystem::path(*data) / "pembaruan"};
  platform::RestarterLinux restarter;
  RestartRequest restart;
  modules.updater = std::make_unique<UpdaterSubsystem>(installer, restart);
  modules.desktop = std::make_unique<DesktopShell>();

  auto code = run_application(env, host, std::move(config));
  // The modules finish what runs (a recording is saved) while the runtime
  // still turns; its stop then destroys the tasks still waiting, before the
  // state they point to goes with `host`.
  host.shut_down();
  runtime.stop();
  if (restart.requested()) {
    // The shell holds the single-instance lock: the new copy must find it free.
    made->reset();
    auto restarted = restarter.restart(restart_args(args));
    std::fprintf(stderr, "%s%s\n", start_failed.c_str(), restarted.error().message.c_str());
    std::_Exit(1);
  }
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message.c_str());
    return 1;
  }
  return *code;
}
