// The application's windows on an X display of its own whose primary monitor
// does not start at the screen's corner: a 1920 × 1080 monitor at (1280, 600)
// of a 3840 × 2160 screen, as a second screen to the left of and above it
// would put it. Each window is measured where the X server has it. The same
// tests run at GDK_SCALE=1 and GDK_SCALE=2 (the ctest set ".scale2").
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>
#undef Status

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/shell_linux.h"
#include "src/shell/desktop.h"
#include "src/shell/startup.h"
#include "src/shell/state.h"
#include "src/shell/tray.h"
#include "src/shell/windows.h"
#include "tests/support/app_itest_support.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/test_support.h"

// Last: X11's macros clash with the names above.
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status

extern char** environ;

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_for;
using testing_support::pump_until;
using testing_support::read_text;
using testing_support::run_command;

// One Xvfb for the process, its monitor laid out before GTK opens it (GDK
// reads the monitors again only when the screen's size changes).
class OwnDisplay {
 public:
  static OwnDisplay& get() {
    static OwnDisplay d;
    return d;
  }
  bool ok() const { return !name_.empty(); }

 private:
  OwnDisplay() {
    if (run_command("command -v Xvfb xrandr xwininfo >/dev/null").first != 0) return;
    char pattern[] = "/tmp/talvoro-xvfb-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    const std::string fd_file = (folder_ / "display").string();
    const std::string line = "exec Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp -noreset +extension RANDR 3>'" +
                             fd_file + "' >/dev/null 2>&1";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(line.c_str()), nullptr};
    if (::posix_spawnp(&pid_, "sh", nullptr, nullptr, argv, environ) != 0) {
      pid_ = 0;
      return;
    }
    std::string display;
    for (int i = 0; i < 200 && display.empty(); ++i) {
      if (auto text = read_text(fd_file); text && text->find('\n') != std::string::npos) {
        display = ":" + text->substr(0, text->find('\n'));
      } else {
        std::this_thread::sleep_for(25ms);
      }
    }
    if (display.empty()) return;
    // The screen's one output becomes the primary monitor "desk".
    const auto laid = run_command("DISPLAY=" + display +
                                  " xrandr --setmonitor '*desk' 1920/508x1080/286+1280+600 screen >/dev/null 2>&1");
    if (laid.first != 0) return;
    name_ = display;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  ~OwnDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  pid_t pid_ = 0;
  std::filesystem::path folder_;
  std::string name_;
};

struct Spot {
  int x = 0;
  int y = 0;
  bool operator==(const Spot&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Spot& s) { return os << "(" << s.x << ", " << s.y << ")"; }

class DesktopMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OwnDisplay::get().ok()) GTEST_SKIP() << "Xvfb, xrandr or xwininfo is missing";
    testing_support::use_xdg_homes_in(dir_.path());
    ASSERT_NO_FATAL_FAILURE(app_.open_shell(dir_.path() / "data", dir_.path() / "run"));
    AppModules modules;
    modules.account = std::make_unique<NotBuiltAccount>();
    modules.desktop = std::make_unique<DesktopShell>();
    ASSERT_NO_FATAL_FAILURE(app_.set_up(std::move(modules)));

    const auto m = app_.shell->windows().primary_monitor();
    ASSERT_TRUE(m);
    scale_ = static_cast<int>(m->scale);
    ASSERT_TRUE(scale_ == 1 || scale_ == 2) << "scale " << m->scale;
    // The X server's monitor in its own (physical) pixels, at every scale.
    ASSERT_EQ(*m, (platform::Monitor{1280, 600, 1920, 1080, double(scale_)}));
  }

  void TearDown() override {
    if (app_.host == nullptr) return;
    app_.stop();
  }

  AppState& app() { return *app_.host->state(); }

  // Where the X server has the window's top left corner.
  std::optional<Spot> on_screen(std::string_view label) {
    WebKitWebView* view = app_.shell->web_view(label);
    if (view == nullptr) return std::nullopt;
    GdkWindow* w = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    if (w == nullptr) return std::nullopt;
    const auto out = run_command("xwininfo -id " + std::to_string(gdk_x11_window_get_xid(w)));
    std::optional<int> x, y;
    std::istringstream lines(out.second);
    std::string line;
    auto value = [](const std::string& l) { return std::atoi(l.substr(l.find(':') + 1).c_str()); };
    while (std::getline(lines, line)) {
      if (line.find("Absolute upper-left X:") != std::string::npos) x = value(line);
      if (line.find("Absolute upper-left Y:") != std::string::npos) y = value(line);
    }
    if (!x || !y) return std::nullopt;
    return Spot{*x, *y};
  }

  // Waits until the window is shown at `want`; gives where it ended up.
  std::optional<Spot> settles_at(std::string_view label, Spot want) {
    std::optional<Spot> at;
    pump_until(
        [&] {
          at = app_.shell->is_visible(label).value_or(false) ? on_screen(label) : std::nullopt;
          return at == want;
        },
        10s);
    pump_for(200ms);
    return on_screen(label);
  }

  testing_support::TempDir dir_;
  testing_support::AppOnDisplay app_;
  int scale_ = 1;
};

// The physical corner of each window by the placement rules, worked out by
// hand for the monitor at (1280, 600): at scale 1 the places on a 1920 × 1080
// monitor at the screen's corner, moved by the monitor's place.
const std::map<int, Spot> kLivePanel = {{1, {1280 + 1508, 600 + 180}}, {2, {2376, 624}}};
const std::map<int, Spot> kPill = {{1, {1280 + 1488, 600 + 948}}, {2, {2336, 1416}}};

TEST_F(DesktopMonitors, TheLivePanelAndThePillGoToTheRightOfTheOffsetPrimaryMonitor) {
  show_live_panel(app());
  EXPECT_EQ(settles_at("live", kLivePanel.at(scale_)), kLivePanel.at(scale_));
  show_pill(app());
  EXPECT_EQ(settles_at("pil", kPill.at(scale_)), kPill.at(scale_));
}

TEST_F(DesktopMonitors, TheTrayPopupOpensBesideAnIconOnTheMonitorOrOnThePrimaryOne) {
  struct Case {
    const char* name;
    platform::Rect icon;
    std::map<int, Spot> popup;
  };
  const Case cases[] = {
      // Near the monitor's bottom right corner: above the icon, inside the margin.
      {"icon on the monitor", {3160, 1640, 24, 24}, {{1, {2832, 1112}}, {2, {2464, 616}}}},
      // A point on the X screen outside the monitor: the primary monitor's top left.
      {"icon off every monitor", {100, 100, 1, 1}, {{1, {1288, 608}}, {2, {1296, 616}}}},
  };
  for (const auto& c : cases) {
    platform::TrayEvent click;
    click.icon_rect = c.icon;
    on_tray_icon_click(app(), click);
    const Spot want = c.popup.at(scale_);
    EXPECT_EQ(settles_at("tray", want), want) << c.name;
    (void)app_.shell->hide("tray");
    // Past the filter that ignores a click just after the popup lost the focus.
    pump_for(400ms);
  }
}

TEST_F(DesktopMonitors, TheMainWindowReturnsOnlyToAPlaceOnAMonitor) {
  // The main window's place from an earlier run, in GTK's units (logical
  // pixels): the monitor starts at (1280, 600) / scale.
  struct Case {
    const char* name;
    int x, y;
    bool restored;
  };
  const int mx = 1280 / scale_, my = 600 / scale_;
  const Case cases[] = {
      {"on the monitor", mx + 50, my + 40, true},
      // Where a monitor that is gone was: on the X screen, off the monitor.
      {"where a removed monitor was", 100, 100, false},
  };
  platform::WindowStatePolicy policy;
  policy.denylist = {"tray", "onboarding", "pil", "live"};
  for (const auto& c : cases) {
    // Gone first: a window leaving saves its own place.
    if (app_.shell->window_exists("main")) ASSERT_OK(app_.shell->destroy_window("main"));
    testing_support::write_text(dir_.path() / "data" / ".window-state.json",
                                R"({"main":{"width":1000,"height":640,"x":)" + std::to_string(c.x) + R"(,"y":)" +
                                    std::to_string(c.y) + R"(,"maximized":false,"fullscreen":false,"decorated":false}})");
    ASSERT_OK(app_.shell->init_component(platform::Component::window_state, policy));
    show_main_window(app(), std::nullopt);
    const Spot saved{c.x * scale_, c.y * scale_};
    std::optional<Spot> at;
    if (c.restored) {
      at = settles_at("main", saved);
    } else {
      pump_until([&] { return app_.shell->is_visible("main").value_or(false) && on_screen("main"); }, 10s);
      pump_for(1s);
      at = on_screen("main");
    }
    ASSERT_TRUE(at) << c.name;
    if (c.restored) {
      EXPECT_EQ(*at, saved) << c.name;
    } else {
      // Wherever the windowing layer puts it instead, its corner is on the monitor.
      EXPECT_NE(*at, saved) << c.name;
      EXPECT_TRUE(at->x >= 1280 && at->x < 1280 + 1920 && at->y >= 600 && at->y < 600 + 1080) << c.name << " at " << *at;
    }
  }
}

}  // namespace
}  // namespace talvoro
