// The application on the real Linux shell (Xvfb in CI): setup opens the
// onboarding window with the embedded interface, its page calls commands
// under its window's grants, show_main opens the main window, and a second
// start hands its link to the running copy.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>
#undef Status

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/linux/shell_linux.h"
#include "core/src/shell/geometry.h"
#include "src/shell/desktop.h"
#include "src/shell/startup.h"
#include "tests/support/app_itest_support.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/page_itest_support.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_for;
using testing_support::pump_until;

using testing_support::invoke_in_page;
using testing_support::run_in_page;

class DesktopLinux : public ::testing::Test {
 public:
  // Signed in as the test says; links are collected.
  class Account final : public NotBuiltAccount {
   public:
    explicit Account(DesktopLinux& t) : t_(t) {}
    bool signed_in() override { return t_.signed_in_.load(); }
    void handle_deep_link(std::string_view link) override {
      std::lock_guard lock(t_.m_);
      t_.links_.emplace_back(link);
    }

   private:
    DesktopLinux& t_;
  };

 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    testing_support::use_xdg_homes_in(dir_.path());
    ASSERT_NO_FATAL_FAILURE(app_.open_shell(dir_.path() / "data", dir_.path() / "run", /*claim_single_instance=*/true));
    AppModules modules;
    modules.account = std::make_unique<Account>(*this);
    modules.desktop = std::make_unique<DesktopShell>();
    ASSERT_NO_FATAL_FAILURE(app_.set_up(std::move(modules)));
    // Granted to the main window only: a call from elsewhere must not reach it.
    app_.host->dispatcher()->on_sync("shortcut_set", [this](CommandContext&, const Json&) -> CommandResult {
      ++shortcut_handler_runs_;
      return std::string("null");
    });
  }

  void TearDown() override {
    app_.stop();
    if (watcher_ > 0) {
      ::kill(watcher_, SIGTERM);
      ::waitpid(watcher_, nullptr, 0);
    }
  }

  // The test tray host, started unless one runs already.
  bool start_tray_host() {
    const std::string has =
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>&1";
    if (testing_support::run_command(has).second.find("true") != std::string::npos) return true;
    char* argv[] = {const_cast<char*>("status-notifier-watcher"), nullptr};
    if (::posix_spawnp(&watcher_, "status-notifier-watcher", nullptr, nullptr, argv, environ) != 0) return false;
    return pump_until([&] { return testing_support::run_command(has).second.find("true") != std::string::npos; }, 5s);
  }

  // Runs a command while the main loop turns (the program's own D-Bus
  // objects answer it on this thread).
  std::string run_pumping(const std::string& command) {
    auto f = std::async(std::launch::async, [command] { return testing_support::run_command(command + " 2>&1").second; });
    pump_until([&] { return f.wait_for(0ms) == std::future_status::ready; }, 10s);
    return f.get();
  }

  std::vector<std::string> links() {
    std::lock_guard lock(m_);
    return links_;
  }

  // The second-start tool, built beside the tests: tests/tools/second_start/.
  static std::filesystem::path second_start_tool() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "second_start" /
           "talvoro_second_start";
  }

  // Starts the tool as a second start on this copy's folder, with `args`.
  bool spawn_second_start(std::vector<std::string> args, pid_t& pid) {
    args.insert(args.begin(), {second_start_tool().string(), (dir_.path() / "run").string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
  }

  void screenshot(const std::string& name) {
    const char* artifacts = std::getenv("TEST_ARTIFACTS");
    const std::filesystem::path dir = artifacts && *artifacts ? artifacts : dir_.path().c_str();
    std::filesystem::create_directories(dir);
    const std::string cmd = "import -window root '" + (dir / name).string() + "' 2>/dev/null";
    std::thread t([cmd] { (void)std::system(cmd.c_str()); });
    while (t.joinable()) {
      pump_for(50ms);
      t.join();
    }
  }

  testing_support::TempDir dir_;
  testing_support::AppOnDisplay app_;
  pid_t watcher_ = 0;
  std::atomic<bool> signed_in_{false};
  std::atomic<int> shortcut_handler_runs_{0};
  std::mutex m_;
  std::vector<std::string> links_;
};

TEST_F(DesktopLinux, TheOnboardingPageCallsItsCommandsAndTheMainWindowFollows) {
  ASSERT_TRUE(app_.shell->window_exists("onboarding")) << "signed out: setup opens the onboarding window";

  // The embedded interface is up once its bridge answers.
  std::optional<std::string> info;
  ASSERT_TRUE(pump_until(
      [&] {
        info = invoke_in_page(*app_.shell, "onboarding", "app_info");
        return info.has_value();
      },
      30s));
  EXPECT_EQ(info->rfind("ok:", 0), 0u) << *info;
  EXPECT_NE(info->find("\"version\":\"0.4.2\""), std::string::npos) << *info;

  // Not granted to the onboarding window: refused with text, no handler runs.
  auto refused = invoke_in_page(*app_.shell, "onboarding", "shortcut_set", R"({"shortcut":"Ctrl+Alt+M"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("err:\"", 0), 0u) << *refused;
  EXPECT_NE(refused->find("tidak diizinkan"), std::string::npos) << *refused;
  EXPECT_EQ(shortcut_handler_runs_, 0);
  pump_for(1500ms);  // let the page paint
  screenshot("app-onboarding.png");

  // Signed in, the page ends onboarding: the main window replaces it.
  signed_in_ = true;
  auto done = invoke_in_page(*app_.shell, "onboarding", "onboarding_done");
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "ok:null");
  ASSERT_TRUE(pump_until([&] { return app_.shell->window_exists("main"); }, 10s));
  EXPECT_TRUE(app_.shell->is_visible("main").value_or(false));
  EXPECT_FALSE(app_.shell->window_exists("onboarding"));
  ASSERT_TRUE(pump_until([&] { return invoke_in_page(*app_.shell, "main", "theme_get").has_value(); }, 30s));
  pump_for(1500ms);
  screenshot("app-main.png");
}

TEST_F(DesktopLinux, ATrayHostsActivateOpensThePopupAtThePoint) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  if (testing_support::run_command("command -v status-notifier-watcher gdbus").first != 0) {
    GTEST_SKIP() << "status-notifier-watcher is not installed";
  }
  ASSERT_TRUE(start_tray_host());
  // The program's tray item answers on the process's own session connection.
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                                                   &g_object_unref);
  ASSERT_NE(bus, nullptr);
  const std::string me = g_dbus_connection_get_unique_name(bus.get());
  const std::string item = "gdbus call --session --dest " + me + " --object-path /StatusNotifierItem";
  EXPECT_NE(run_pumping(item + " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id")
                .find("talvoro"),
            std::string::npos);
  EXPECT_FALSE(app_.shell->window_exists("tray"));

  // A left click on the icon near the bottom right corner.
  run_pumping(item + " --method org.kde.StatusNotifierItem.Activate 1500 1040");
  ASSERT_TRUE(pump_until([&] { return app_.shell->is_visible("tray").value_or(false); }, 10s));
  auto monitor = app_.shell->windows().monitor_at(1500.5, 1040.5);
  ASSERT_TRUE(monitor);
  const auto expected = geometry::tray_popup_position(
      geometry::Area{double(monitor->x), double(monitor->y), double(monitor->width), double(monitor->height),
                     monitor->scale},
      geometry::Box{1500, 1040, 1, 1});
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(app_.shell->web_view("tray")));
  ASSERT_TRUE(GTK_IS_WINDOW(window));
  int x = -1, y = -1;
  EXPECT_TRUE(pump_until(
      [&] {
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        return x == int(expected.x) && y == int(expected.y);
      },
      5s))
      << "at " << x << "," << y << ", expected " << expected.x << "," << expected.y;
  pump_for(1000ms);
  screenshot("app-tray-popup.png");

  // A second click on the icon hides it again.
  run_pumping(item + " --method org.kde.StatusNotifierItem.Activate 1500 1040");
  EXPECT_TRUE(pump_until([&] { return !app_.shell->is_visible("tray").value_or(true); }, 5s));
}

TEST_F(DesktopLinux, ASecondStartHandsItsLinkToTheRunningCopy) {
  if (!std::filesystem::exists(second_start_tool())) GTEST_SKIP() << "the second-start tool is not built";
  pid_t pid = 0;
  ASSERT_TRUE(spawn_second_start({"--dari-browser", "TALVORO://auth/callback?code=7"}, pid));
  int status = 0;
  ASSERT_TRUE(pump_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0: handed over";
  ASSERT_TRUE(pump_until([&] { return !links().empty(); }, 10s));
  EXPECT_EQ(links(), (std::vector<std::string>{"talvoro://auth/callback?code=7"}));
}

// The page's contrast checks (of its text against the surfaces under it
// among them), shared with the interface's browser suite (ui/e2e/kontras.mjs):
// the function up to its closing brace at the start of a line.
std::string contrast_findings_function() {
  std::ifstream in(std::filesystem::path(TALVORO_SOURCE_DIR) / "ui" / "e2e" / "kontras.mjs");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const auto from = text.find("function contrastFindings(");
  if (from == std::string::npos) return {};
  const auto to = text.find("\n}\n", from);
  if (to == std::string::npos) return {};
  return text.substr(from, to + 2 - from);
}

// The desktop's high contrast reaches WebKitGTK as GTK's theme name: set by
// GTK_THEME, by XSettings on X11, and from GNOME's high-contrast setting by
// GTK's Wayland backend. WebKit then reports prefers-contrast: more, never
// forced colours, and the interface must take its high-contrast look from
// that alone: the system colours, an edge in place of each shadow, and text
// that stands at 4.5:1 or more, in both of its themes.
TEST_F(DesktopLinux, TheDesktopsHighContrastThemeGivesThePagesTheirHighContrastLook) {
  const std::string check = contrast_findings_function();
  ASSERT_FALSE(check.empty()) << "contrastFindings is not in ui/e2e/kontras.mjs";
  ASSERT_TRUE(pump_until([&] { return invoke_in_page(*app_.shell, "onboarding", "app_info").has_value(); }, 30s));
  // The bridge answers before the page has drawn its sheet.
  ASSERT_TRUE(pump_until(
      [&] {
        return run_in_page(*app_.shell, "onboarding", "return String(!!document.querySelector('.ob-isi'))") ==
               std::optional<std::string>("true");
      },
      30s));
  GtkSettings* settings = gtk_settings_get_default();
  gchar* before = nullptr;
  g_object_get(settings, "gtk-theme-name", &before, nullptr);
  const std::string ordinary = before != nullptr ? before : "Adwaita";
  g_free(before);
  const auto asks_more = [&] {
    return run_in_page(*app_.shell, "onboarding",
                       "return String(matchMedia('(prefers-contrast: more)').matches)")
        .value_or("?");
  };
  if (ordinary.find("HighContrast") == std::string::npos) {
    EXPECT_EQ(asks_more(), "false") << "with " << ordinary;
  }

  g_object_set(settings, "gtk-theme-name", "HighContrast", nullptr);
  ASSERT_TRUE(pump_until([&] { return asks_more() == "true"; }, 10s)) << "the page never heard of the high contrast";
  for (const char* tema : {"terang", "gelap"}) {
    SCOPED_TRACE(tema);
    const std::string body = "document.documentElement.dataset.tema = '" + std::string(tema) + "';" + R"JS(
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await Promise.allSettled(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished));
      const system = (name) => {
        const probe = document.createElement('i');
        probe.style.cssText = `position:absolute;color:${name}`;
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      };
      const s = (sel) => { const e = document.querySelector(sel); return e ? getComputedStyle(e) : null; };
      // Signed out with no account service, the sheet stays empty: a primary
      // button is put in it to be drawn by the page's own stylesheet.
      if (!document.querySelector('.btn-utama')) {
        const placed = document.createElement('button');
        placed.className = 'btn btn-utama';
        placed.textContent = 'Masuk';
        document.querySelector('.ob-isi')?.append(placed);
      }
      const sheet = s('.ob-isi'), button = s('.btn-utama');
      return JSON.stringify({
        forced: matchMedia('(forced-colors: active)').matches,
        canvas: system('Canvas'), canvasText: system('CanvasText'), buttonFace: system('ButtonFace'), buttonText: system('ButtonText'),
        page: getComputedStyle(document.body).backgroundColor,
        sheet: sheet && `${sheet.borderTopWidth} ${sheet.borderTopStyle} ${sheet.borderTopColor} ${sheet.boxShadow}`,
        button: button && `${button.backgroundColor} ${button.color} ${button.borderTopWidth} ${button.borderTopColor}`,
        low: ()JS" + check + R"JS()({ what: 'text', min: 4.5 }),
      });
    )JS";
    const auto answer = run_in_page(*app_.shell, "onboarding", body);
    ASSERT_TRUE(answer.has_value()) << "the page did not answer";
    const auto seen = nlohmann::json::parse(*answer);
    const std::string canvas = seen["canvas"], text = seen["canvasText"];
    EXPECT_EQ(seen["forced"], false);
    EXPECT_EQ(seen["page"], canvas);
    EXPECT_EQ(seen["sheet"], "1px solid " + text + " none");
    // WebKitGTK's dark ButtonFace is its light grey, under white ButtonText:
    // the dark theme's controls take the page's own pair.
    const std::string face = std::string(tema) == "gelap" ? canvas : seen["buttonFace"].get<std::string>();
    const std::string on_face = std::string(tema) == "gelap" ? text : seen["buttonText"].get<std::string>();
    EXPECT_EQ(seen["button"], face + " " + on_face + " 1px " + on_face);
    EXPECT_EQ(seen["low"], nlohmann::json::array()) << seen["low"].dump();
    pump_for(500ms);
    screenshot(std::string("app-onboarding-kontras-") + tema + ".png");
  }

  // Turned off again, the ordinary look comes back.
  g_object_set(settings, "gtk-theme-name", ordinary.c_str(), nullptr);
  EXPECT_TRUE(pump_until([&] { return asks_more() == "false"; }, 10s));
}

// The colour a window shows before its page paints is the one its page then
// paints, in each look of the desktop, as the running program follows it.
TEST_F(DesktopLinux, AWindowWaitsForItsPageInThePagesOwnColourInEveryLook) {
  ASSERT_TRUE(pump_until([&] { return invoke_in_page(*app_.shell, "onboarding", "app_info").has_value(); }, 30s));
  GtkSettings* settings = gtk_settings_get_default();
  gchar* before = nullptr;
  g_object_get(settings, "gtk-theme-name", &before, nullptr);
  const std::string ordinary = before != nullptr ? before : "Adwaita";
  g_free(before);
  const auto waiting = [&] {
    GdkRGBA c{};
    webkit_web_view_get_background_color(app_.shell->web_view("onboarding"), &c);
    const auto byte = [](double v) { return std::to_string(std::lround(v * 255)); };
    return "rgb(" + byte(c.red) + ", " + byte(c.green) + ", " + byte(c.blue) + ")";
  };
  const struct {
    const char* theme;
    const char* tema;
    bool more;
  } looks[] = {{"HighContrastInverse", "gelap", true}, {"Adwaita", "terang", false},
               {"HighContrast", "terang", true}, {"Adwaita-dark", "gelap", false}};
  for (const auto& l : looks) {
    SCOPED_TRACE(l.theme);
    g_object_set(settings, "gtk-theme-name", l.theme, nullptr);
    const std::string want = std::string(l.tema) + " " + (l.more ? "true" : "false");
    ASSERT_TRUE(pump_until(
        [&] {
          return run_in_page(*app_.shell, "onboarding",
                             "return document.documentElement.dataset.tema + ' ' + "
                             "matchMedia('(prefers-contrast: more)').matches") == std::optional<std::string>(want);
        },
        10s))
        << "the page never took the look";
    // The page paints by its own system preference until the program's
    // answer arrives: it must not be the other theme.
    EXPECT_EQ(run_in_page(*app_.shell, "onboarding", "return String(matchMedia('(prefers-color-scheme: dark)').matches)"),
              std::optional<std::string>(std::string(l.tema) == "gelap" ? "true" : "false"));
    const auto painted = run_in_page(*app_.shell, "onboarding", R"JS(
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return getComputedStyle(document.body).backgroundColor;
    )JS");
    ASSERT_TRUE(painted.has_value());
    EXPECT_EQ(waiting(), *painted);
  }
  g_object_set(settings, "gtk-theme-name", ordinary.c_str(), nullptr);
}

// Once the running copy has begun to end, a start it took would never be
// acted on: the start waits for the end and then runs as the first copy.
TEST_F(DesktopLinux, AStartAfterTheExitBeganWaitsForTheEndAndRunsAsTheFirst) {
  if (!std::filesystem::exists(second_start_tool())) GTEST_SKIP() << "the second-start tool is not built";
  app_.shell->exit(0);
  pid_t pid = 0;
  ASSERT_TRUE(spawn_second_start({}, pid));
  int status = 0;
  const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
  const bool early = pump_until(ended, 1s);
  EXPECT_FALSE(early) << "settled while the running copy was ending, with " << WEXITSTATUS(status)
                      << " (0: handed over)";
  app_.stop();
  if (!early) {
    ASSERT_TRUE(pump_until(ended, 10s));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "3: became the running copy";
}

}  // namespace
}  // namespace talvoro
