// Windows made on the test display with XCB, read back by the window list.
#include "platform/linux/window_list_linux.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace talvoro::platform {
namespace {

class TestDisplay {
 public:
  TestDisplay() {
    int screen = 0;
    c_ = xcb_connect(nullptr, &screen);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    screen_ = it.data;
  }
  ~TestDisplay() { xcb_disconnect(c_); }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }
  // A top-level window; titles and owner set as given, mapped when asked.
  xcb_window_t window(const char* net_wm_name, const char* wm_name, std::uint32_t pid, bool mapped) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 10, 10, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, 0, nullptr);
    if (net_wm_name) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                          static_cast<std::uint32_t>(std::strlen(net_wm_name)), net_wm_name);
    }
    if (wm_name) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(std::strlen(wm_name)), wm_name);
    }
    if (pid) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (mapped) xcb_map_window(c_, w);
    xcb_flush(c_);
    if (mapped) wait_viewable(w);
    return w;
  }
  void wait_viewable(xcb_window_t w) {
    for (int i = 0; i < 500; ++i) {
      auto* r = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
      const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(r);
      if (viewable) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST(X11WindowList, ListsViewableTitledWindowsFrontToBackWithTheirOwners) {
  const char* d = std::getenv("DISPLAY");
  if (d == nullptr || *d == '\0') GTEST_SKIP() << "no X display (run under Xvfb)";
  TestDisplay x;
  // Names unique to this run, so other tests' windows on the display do not matter.
  const std::string tag = std::to_string(::getpid());
  const std::string meet = "Meet \xE2\x80\x93 abc-defg-hij " + tag;
  const std::string latin1 = "Caf\xE9 " + tag;  // WM_NAME in Latin-1
  const auto back = x.window(meet.c_str(), "fallback", 4242, true);
  const auto front = x.window(nullptr, latin1.c_str(), 0, true);
  const auto hidden_title = "tersembunyi " + tag;
  const auto hidden = x.window(hidden_title.c_str(), nullptr, 7, false);
  const auto untitled = x.window(nullptr, nullptr, 8, true);

  X11WindowList list;
  std::vector<WindowTitle> mine;
  for (const auto& w : list.list_window_titles()) {
    if (w.title.find(tag) != std::string::npos) mine.push_back(w);
  }
  EXPECT_EQ(mine, (std::vector<WindowTitle>{{0, "Caf\xC3\xA9 " + tag}, {4242, meet}}));
  const auto again = list.list_window_titles();
  EXPECT_TRUE(std::any_of(again.begin(), again.end(), [&](const WindowTitle& w) { return w.title == meet; }))
      << "the kept connection reads again";
  for (auto w : {back, front, hidden, untitled}) x.destroy(w);
}

TEST(X11WindowList, NoDisplayGivesAnEmptyList) {
  X11WindowList list(std::string(":97531"));
  EXPECT_TRUE(list.list_window_titles().empty());
}

}  // namespace
}  // namespace talvoro::platform
