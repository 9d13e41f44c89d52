// The shell started in a Wayland session that also offers X11 (XWayland), as
// a GNOME or KDE desktop does: GTK would pick Wayland, where the pill cannot
// be placed or kept on top and no key can be grabbed. A headless weston plays
// the compositor; its own process, so GTK chooses its display here first.
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#undef Status

#include <array>
#include <chrono>
#include <cmath>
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

// A shell with its folders under `dir`.
Result<std::unique_ptr<ShellLinux>> make_shell(const std::filesystem::path& dir) {
  ShellLinuxOptions o;
  o.app_identifier = "id.talvoro.test";
  o.product_name = "talvoro";
  o.data_folder = dir / "data";
  o.runtime_folder = dir / "run";
  std::filesystem::create_directories(o.data_folder);
  return ShellLinux::create(o, testing_support::real_files());
}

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

  auto made = make_shell(dir.path());
  ASSERT_TRUE(made.ok()) << made.error().message;

  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(display), "GdkX11Display");
  (*made).reset();
}

// Without X11 GTK runs on Wayland, where it reads the desktop's settings from
// GSettings itself: GNOME's accessibility switch for high contrast
// (org.gnome.desktop.a11y.interface high-contrast) becomes the theme name
// HighContrast, and the windows take the high-contrast look at once, with no
// settings portal. The settings live in memory here, as dconf keeps them for
// a desktop.
TEST(ShellInAWaylandOnlySession, GnomesHighContrastSwitchGivesTheWindowsTheirHighContrastLook) {
  if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "GTK already has a display in this process";
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, "org.gnome.desktop.a11y.interface", TRUE) : nullptr;
  if (schema == nullptr) GTEST_SKIP() << "GNOME's accessibility settings are not installed";
  g_settings_schema_unref(schema);
  testing_support::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  HeadlessWeston weston;
  ASSERT_TRUE(weston.start(dir.path())) << "weston did not start";
  ::setenv("WAYLAND_DISPLAY", weston.socket.c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("GDK_BACKEND");
  ::unsetenv("GTK_THEME");

  auto made = make_shell(dir.path());
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto& shell = **made;
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkWaylandDisplay");
  WindowOptions main;
  main.label = "main";
  main.page = "index.html#/beranda";
  main.title = "talvoro";
  ASSERT_TRUE(shell.create_window(main).ok());
  const auto waiting = [&] {
    GdkRGBA c{};
    webkit_web_view_get_background_color(shell.web_view("main"), &c);
    return std::array<long, 3>{std::lround(c.red * 255), std::lround(c.green * 255), std::lround(c.blue * 255)};
  };
  EXPECT_EQ(waiting(), (std::array<long, 3>{0xEE, 0xF0, 0xF5}));

  GSettings* a11y = g_settings_new("org.gnome.desktop.a11y.interface");
  g_settings_set_boolean(a11y, "high-contrast", TRUE);
  EXPECT_TRUE(testing_support::pump_until([&] { return waiting() == std::array<long, 3>{0xFF, 0xFF, 0xFF}; }, 5s))
      << "the high contrast never reached the window";
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  EXPECT_STREQ(name, "HighContrast");
  g_free(name);
  EXPECT_EQ(shell.theme("main").value_or(Tema::gelap), Tema::terang);

  g_settings_set_boolean(a11y, "high-contrast", FALSE);
  EXPECT_TRUE(testing_support::pump_until([&] { return waiting() == std::array<long, 3>{0xEE, 0xF0, 0xF5}; }, 5s))
      << "the ordinary look did not come back";
  g_object_unref(a11y);
  (*made).reset();
}

}  // namespace
}  // namespace talvoro::platform
