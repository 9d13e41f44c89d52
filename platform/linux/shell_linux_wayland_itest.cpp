// The shell started in a Wayland session that also offers X11 (XWayland), as
// a GNOME or KDE desktop does: GTK would pick Wayland, where the pill cannot
// be placed or kept on top and no key can be grabbed. A headless weston plays
// the compositor; its own process, so GTK chooses its display here first.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#undef Status

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/shell_linux.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;

// A headless weston listening on `folder`/wayland-test, stopped by its pid.
struct HeadlessWeston {
  pid_t pid = 0;
  std::filesystem::path socket;

  bool start(const std::filesystem::path& folder) {
    socket = folder / "wayland-test";
    const std::string runtime = "XDG_RUNTIME_DIR=" + folder.string();
    std::vector<std::string> env = {runtime};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) continue;
      env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("weston"), const_cast<char*>("--backend=headless-backend.so"),
                    const_cast<char*>("--socket=wayland-test"), const_cast<char*>("--idle-time=0"),
                    const_cast<char*>("--no-config"), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int r = ::posix_spawnp(&pid, "weston", &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (r != 0) {
      pid = 0;
      return false;
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(25ms);
    return std::filesystem::exists(socket);
  }
  ~HeadlessWeston() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ShellInAWaylandSession, RunsOnXWaylandWhereWindowsCanBePlacedAndKeysGrabbed) {
  SKIP_WITHOUT_DISPLAY();
  testing_support::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  HeadlessWeston weston;
  ASSERT_TRUE(weston.start(dir.path())) << "weston did not start";
  // What a Wayland desktop's session hands its programs.
  ::setenv("WAYLAND_DISPLAY", weston.socket.c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  ::unsetenv("GDK_BACKEND");

  ShellLinuxOptions o;
  o.app_identifier = "id.talvoro.test";
  o.product_name = "talvoro";
  o.data_folder = dir.path() / "data";
  o.runtime_folder = dir.path() / "run";
  std::filesystem::create_directories(o.data_folder);
  auto made = ShellLinux::create(o, testing_support::real_files());
  ASSERT_TRUE(made.ok()) << made.error().message;

  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(display), "GdkX11Display");
  (*made).reset();
}

}  // namespace
}  // namespace talvoro::platform
