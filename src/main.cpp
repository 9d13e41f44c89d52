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
#include "src/startup.h"

#if __has_include("platform/linux/shell_linux.h")
#include "platform/linux/shell_linux.h"
#define TALVORO_HAVE_DESKTOP_SHELL 1
#endif
#if __has_include("src/config/permissions.h")
#include "src/config/permissions.h"
#define TALVORO_HAVE_GRANTS 1
#endif

int main(int argc, char** argv) {
  using namespace talvoro;
  std::vector<std::string> args(argv, argv + argc);

#ifdef TALVORO_HAVE_DESKTOP_SHELL
  auto shell = platform::make_linux_shell(std::string(build::kAppIdentifier));
  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::XdgFolders folders{std::string(build::kAppIdentifier)};
  platform::XdgOpener opener;
  platform::LinuxOsInfo os;
  AppEnv env{*shell, opener, os, folders, FileSystem::real(), runtime};

#ifdef TALVORO_HAVE_GRANTS
  GrantCheck grants = [](std::string_view label, std::string_view command) {
    return config::window_may_call(label, command);
  };
#else
  // Without the permission table no window may call anything.
  GrantCheck grants = [](std::string_view, std::string_view) { return false; };
#endif
  AppHost host(grants);
  StartupConfig config;
  config.built_base_url = std::string(build::kBaseUrl);
  config.dev_build = build::kDevBuild;
  config.argv = args;
  config.build_channel = std::string(build::kReleaseChannel);
  auto code = run_application(env, host, std::move(config));
  runtime.stop();
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message.c_str());
    return 1;
  }
  return *code;
#else
  (void)args;
  std::fprintf(stderr, "gagal memulai aplikasi talvoro: shell desktop tidak tersedia\n");
  return 1;
#endif
}
