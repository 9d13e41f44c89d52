// The shell's windows under a real window manager (metacity) on a private
// X display: a window manager that prevents focus stealing decides from
// timestamps whether a window that asks for the focus gets it, which the
// bare Xvfb of the other tests never does.
#include "platform/linux/shell_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gtk_itest_support.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_test_window.h"

// Last: Xlib defines macros (Status, None) that the headers above use as names.
#include <gdk/gdkx.h>
#undef Status

extern char** environ;

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace talvoro::testing_support;

bool installed(const char* tool) {
  return run_command(std::string("command -v ") + tool + " >/dev/null 2>&1").first == 0;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Another program's window on the display, over a connection of its own, and
// what the window manager publishes on the root window.
class OtherProgram : public testing_support::X11TestWindows {
 public:

  // A large window, as an editor or a meeting program has.
  xcb_window_t open_window() {
    window_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1400, 900, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_EVENT_MASK, &mask);
    const char* name = "program lain";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(std::strlen(name)), name);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    return window_;
  }

  // What a toolkit does on each key or button press in its window: the
  // press's time becomes the window's user time, which the window manager
  // compares with every later request for the focus.
  void user_worked_here() {
    const xcb_atom_t probe = atom("TALVORO_TEST_TIME");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, probe, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c_);
    xcb_timestamp_t now = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (now == 0 && std::chrono::steady_clock::now() < until) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (e == nullptr) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
          reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == probe) {
        now = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
      }
      std::free(e);
    }
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                        &now);
    xcb_flush(c_);
  }

  std::vector<xcb_window_t> root_windows(const char* property) {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, atom(property), XCB_ATOM_WINDOW, 0, 1024), nullptr);
    std::vector<xcb_window_t> out;
    if (r != nullptr && r->format == 32) {
      const auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }
  xcb_window_t active() {
    auto v = root_windows("_NET_ACTIVE_WINDOW");
    return v.empty() ? 0 : v.front();
  }
  // The window managed on top of all others.
  xcb_window_t top() {
    auto v = root_windows("_NET_CLIENT_LIST_STACKING");
    return v.empty() ? 0 : v.back();
  }
  bool managed(xcb_window_t w) {
    auto v = root_windows("_NET_CLIENT_LIST");
    return std::find(v.begin(), v.end(), w) != v.end();
  }
  // Whether `upper` lies above `lower` in the window manager's stacking order.
  bool above(xcb_window_t upper, xcb_window_t lower) {
    auto v = root_windows("_NET_CLIENT_LIST_STACKING");
    auto u = std::find(v.begin(), v.end(), upper);
    auto l = std::find(v.begin(), v.end(), lower);
    return u != v.end() && l != v.end() && u > l;
  }
  std::vector<xcb_atom_t> state(xcb_window_t w) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                                     nullptr);
    std::vector<xcb_atom_t> out;
    if (r != nullptr && r->format == 32) {
      const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }
  bool has_state(xcb_window_t w, const char* name) {
    const auto s = state(w);
    return std::find(s.begin(), s.end(), atom(name)) != s.end();
  }
  bool wm_running() { return !root_windows("_NET_SUPPORTING_WM_CHECK").empty(); }

 private:
  xcb_window_t window_ = 0;
};

class ShellLinuxWm : public ::testing::Test {
 protected:
  // One display with its window manager for the whole run: GTK opens its
  // display once per process. Of its own, so that the window manager never
  // reaches the windows of other tests.
  static void SetUpTestSuite() {
    if (!installed("Xvfb") || !installed("metacity")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string number;
    char ch = 0;
    while (xvfb_ > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    ::close(fds[0]);
    if (number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    wm_ = spawn({"metacity", "--replace"});
  }
  static void TearDownTestSuite() {
    stop(wm_);
    stop(xvfb_);
    wm_ = xvfb_ = 0;
  }

  void SetUp() override {
    if (!installed("Xvfb") || !installed("metacity")) GTEST_SKIP() << "Xvfb or metacity is not installed";
    ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
    ASSERT_GT(wm_, 0) << "metacity did not start";
    other_ = std::make_unique<OtherProgram>();
    ASSERT_TRUE(other_->ok());
    ASSERT_TRUE(pump_until([&] { return other_->wm_running(); }, 10s)) << "metacity did not start";

    ShellLinuxOptions o;
    o.app_identifier = "id.talvoro.test";
    o.product_name = "talvoro";
    o.runtime_folder = dir_.path() / "run";
    auto made = ShellLinux::create(o, real_files());
    ASSERT_TRUE(made.ok()) << made.error().message;
    shell_ = std::move(*made);
    PageSource pages;
    pages.find = [](std::string_view path) -> std::optional<PageAsset> {
      if (path == "page.js") {
        return PageAsset{"application/javascript", R"JS(
const T = window.__TALVORO__;
document.addEventListener('visibilitychange', () => T.invoke('visibility', { hidden: document.hidden }));
T.listen('window:hidden', () => T.invoke('told_hidden', {}));
addEventListener('load', () => T.invoke('loaded', {}));
)JS"};
      }
      return PageAsset{"text/html",
                       "<!doctype html><title>talvoro</title><script src='page.js'></script>"
                       "<body style='background:#123'></body>"};
    };
    shell_->set_page_source(std::move(pages));
    ShellHandlers h;
    h.window_event = [this](const WindowEvent& e) {
      std::lock_guard lock(m_);
      events_.push_back(e);
    };
    h.command = [this](CommandCall c) {
      {
        std::lock_guard lock(m_);
        calls_.push_back({c.name, c.args_json});
      }
      c.responder.resolve("null");
    };
    shell_->set_handlers(std::move(h));
  }

  std::vector<std::string> calls_named(std::string_view name) {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& [n, args] : calls_) {
      if (n == name) out.push_back(args);
    }
    return out;
  }
  // What the page last said of its visibility, if anything.
  std::optional<bool> page_hidden() {
    auto v = calls_named("visibility");
    if (v.empty()) return std::nullopt;
    return v.back().find("true") != std::string::npos;
  }

  void TearDown() override {
    shell_.reset();
    other_.reset();
  }

  static WindowOptions options(std::string label) {
    WindowOptions o;
    o.label = std::move(label);
    o.page = "index.html";
    o.title = "talvoro";
    o.width = 600;
    o.height = 400;
    o.decorations = false;
    o.visible = false;
    return o;
  }

  xcb_window_t xid(std::string_view label) {
    GtkWidget* w = gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view(label)));
    GdkWindow* g = gtk_widget_get_window(w);
    return g != nullptr ? static_cast<xcb_window_t>(gdk_x11_window_get_xid(g)) : 0;
  }

  // A click into one of the shell's windows: this process sees the press.
  void click_into(std::string_view label) {
    run_command("xdotool mousemove --window " + std::to_string(xid(label)) + " 30 30 click 1");
    pump_for(300ms);
  }

  // The user goes on in the other program, which then lies over ours.
  void work_in_other_program() {
    ASSERT_TRUE(pump_until([&] { return other_->managed(other_window_); }, 5s));
    run_command("xdotool mousemove --window " + std::to_string(other_window_) + " 700 850 click 1");
    other_->user_worked_here();
    ASSERT_TRUE(pump_until([&] { return other_->active() == other_window_; }, 5s));
  }

  // What the program does to bring a window forward: unminimize, show, focus.
  void bring_forward(std::string_view label) {
    (void)shell_->unminimize(label);
    (void)shell_->show(label);
    (void)shell_->set_focus(label);
  }

  bool focus_lost(std::string_view label) {
    std::lock_guard lock(m_);
    return std::any_of(events_.begin(), events_.end(), [&](const WindowEvent& e) {
      return e.label == label && e.kind == WindowEventKind::focus_lost;
    });
  }

  static inline pid_t xvfb_ = 0;
  static inline pid_t wm_ = 0;
  TempDir dir_;
  std::unique_ptr<OtherProgram> other_;
  xcb_window_t other_window_ = 0;
  std::unique_ptr<ShellLinux> shell_;
  std::mutex m_;
  std::vector<WindowEvent> events_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

TEST_F(ShellLinuxWm, AWindowAskedForAfterTheUserWorkedElsewhereComesToTheFrontWithTheFocus) {
  ASSERT_OK(shell_->create_window(options("main")));
  bring_forward("main");
  ASSERT_TRUE(pump_until([&] { return other_->active() == xid("main"); }, 5s));
  click_into("main");
  other_window_ = other_->open_window();
  work_in_other_program();
  ASSERT_TRUE(other_->above(other_window_, xid("main")));

  // Asked for from the tray, a second start or a notification: no input
  // of this process's own comes with it.
  bring_forward("main");
  EXPECT_TRUE(pump_until([&] { return other_->active() == xid("main"); }, 3s))
      << "the window manager kept the focus on the other program";
  EXPECT_TRUE(pump_until([&] { return other_->top() == xid("main"); }, 3s))
      << "the window stayed behind the other program";
  // This process hears of the focus a moment after the window manager gave it.
  EXPECT_TRUE(pump_until([&] { return shell_->is_focused("main").value_or(false); }, 3s));

  // Minimised, it comes back the same way.
  ASSERT_OK(shell_->minimize("main"));
  work_in_other_program();
  bring_forward("main");
  EXPECT_TRUE(pump_until([&] { return other_->active() == xid("main"); }, 3s));
  EXPECT_FALSE(other_->has_state(xid("main"), "_NET_WM_STATE_HIDDEN"));
}

// Under a window manager a minimised window's page is hidden, as a hidden
// window's is; only the hide tells the page, so that a minimised window's
// sound goes on.
TEST_F(ShellLinuxWm, AMinimisedWindowsPageIsHiddenButNotToldItWasHidden) {
  ASSERT_OK(shell_->create_window(options("main")));
  ASSERT_TRUE(pump_until([&] { return !calls_named("loaded").empty(); }, 30s));
  bring_forward("main");
  ASSERT_TRUE(pump_until([&] { return other_->active() == xid("main"); }, 5s));
  ASSERT_OK(shell_->minimize("main"));
  ASSERT_TRUE(pump_until([&] { return other_->has_state(xid("main"), "_NET_WM_STATE_HIDDEN"); }, 5s));
  EXPECT_TRUE(pump_until([&] { return page_hidden() == true; }, 10s)) << "the minimised page stayed visible";
  pump_for(300ms);
  EXPECT_TRUE(calls_named("told_hidden").empty());

  bring_forward("main");
  EXPECT_TRUE(pump_until([&] { return page_hidden() == false; }, 10s));
  ASSERT_OK(shell_->hide("main"));
  EXPECT_TRUE(pump_until([&] { return calls_named("told_hidden").size() == 1; }, 10s));
  EXPECT_TRUE(pump_until([&] { return page_hidden() == true; }, 10s));
}

TEST_F(ShellLinuxWm, APopupShownAgainAfterTheUserWorkedElsewhereTakesTheFocusAndLosesItOnAClickElsewhere) {
  WindowOptions popup = options("tray");
  popup.resizable = false;
  popup.skip_taskbar = true;
  popup.always_on_top = true;
  ASSERT_OK(shell_->create_window(popup));
  bring_forward("tray");
  ASSERT_TRUE(pump_until([&] { return other_->active() == xid("tray"); }, 5s));
  click_into("tray");
  ASSERT_OK(shell_->hide("tray"));
  other_window_ = other_->open_window();
  work_in_other_program();

  // Its next opening: without the focus it would never hear of a click
  // elsewhere, and so never close.
  bring_forward("tray");
  ASSERT_TRUE(pump_until([&] { return other_->active() == xid("tray"); }, 3s))
      << "the popup opened without the focus";
  {
    std::lock_guard lock(m_);
    events_.clear();
  }
  work_in_other_program();
  EXPECT_TRUE(pump_until([&] { return focus_lost("tray"); }, 3s));
}

TEST_F(ShellLinuxWm, ThePillIsShownOnTopWithoutTakingTheFocusOrATaskbarButton) {
  other_window_ = other_->open_window();
  work_in_other_program();
  WindowOptions pill = options("pil");
  pill.resizable = false;
  pill.skip_taskbar = true;
  pill.always_on_top = true;
  pill.focused = false;
  ASSERT_OK(shell_->create_window(pill));
  ASSERT_OK(shell_->set_position("pil", 1488, 948));
  ASSERT_OK(shell_->show("pil"));
  ASSERT_TRUE(pump_until([&] { return other_->has_state(xid("pil"), "_NET_WM_STATE_ABOVE"); }, 5s));
  EXPECT_TRUE(other_->has_state(xid("pil"), "_NET_WM_STATE_SKIP_TASKBAR"));
  pump_for(500ms);
  EXPECT_EQ(other_->active(), other_window_) << "the pill took the focus from the meeting";

  // The user works on in the meeting: the pill stays over it.
  work_in_other_program();
  pump_for(300ms);
  EXPECT_EQ(other_->top(), xid("pil"));
  EXPECT_FALSE(shell_->is_focused("pil").value_or(true));
}

}  // namespace
}  // namespace talvoro::platform
