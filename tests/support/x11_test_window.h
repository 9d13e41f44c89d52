// Top-level windows made on the test display with XCB, titled and owned as a
// test says. The windows live as long as the object.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace talvoro::testing_support {

class X11TestWindows {
 public:
  // `display`: nullptr for $DISPLAY.
  explicit X11TestWindows(const char* display = nullptr) {
    int screen = 0;
    c_ = xcb_connect(display, &screen);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    screen_ = it.data;
  }
  ~X11TestWindows() { xcb_disconnect(c_); }
  X11TestWindows(const X11TestWindows&) = delete;
  X11TestWindows& operator=(const X11TestWindows&) = delete;

  bool ok() const { return !xcb_connection_has_error(c_) && screen_ != nullptr; }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  // A window with `_NET_WM_NAME` and/or `WM_NAME` (Latin-1) and `_NET_WM_PID`
  // when given; mapped and waited for until viewable when asked.
  xcb_window_t make(const char* net_wm_name, const char* wm_name, std::uint32_t pid, bool mapped = true) {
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

  // What a window manager publishes on the root window: a list of windows
  // under `property` ("_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING").
  void set_root_list(const char* property, const std::vector<xcb_window_t>& windows) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, atom(property), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(windows.size()), windows.data());
    auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);  // a round trip
    std::free(r);
  }

  // A running window manager's check window, which it names on the root and
  // on itself. Destroyed, it stands for a manager that quit and left its
  // lists on the root.
  xcb_window_t make_wm_check() {
    const xcb_window_t w = make(nullptr, nullptr, 0, false);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32, 1, &w);
    set_root_list("_NET_SUPPORTING_WM_CHECK", {w});
    return w;
  }

  // The ICCCM state a window manager keeps on a client it manages (1
  // normal, 3 iconic: minimised).
  void set_wm_state(xcb_window_t w, std::uint32_t state) {
    const std::uint32_t value[2] = {state, XCB_WINDOW_NONE};
    const xcb_atom_t a = atom("WM_STATE");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, a, a, 32, 2, value);
    auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);  // a round trip
    std::free(r);
  }

  // What a reparenting window manager does with a client: puts it into
  // `frame` (a window of its own, untitled) at the frame's corner.
  void reparent(xcb_window_t w, xcb_window_t frame) {
    xcb_reparent_window(c_, w, frame, 0, 0);
    auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);  // a round trip
    std::free(r);
  }

  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    xcb_flush(c_);
  }

 private:
  void wait_viewable(xcb_window_t w) {
    for (int i = 0; i < 500; ++i) {
      auto* r = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
      const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(r);
      if (viewable) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 protected:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace talvoro::testing_support
