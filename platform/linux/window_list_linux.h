// Top-level windows of the X display through XCB (no global error handlers,
// requests pipelined): the window manager's client list when there is one,
// else the root's children (a display without a window manager, or the
// clients in the frames of one that keeps no list), front to back. Title from _NET_WM_NAME, else WM_NAME; owner from _NET_WM_PID;
// listed only while titled and viewable or minimised (iconic). The connection is opened on first
// use and again after it breaks.
#pragma once

#include <optional>
#include <string>

#include "platform/api/process_list.h"

struct xcb_connection_t;

namespace talvoro::platform {

class X11WindowList final : public WindowList {
 public:
  // `display`: none for $DISPLAY.
  explicit X11WindowList(std::optional<std::string> display = std::nullopt);
  ~X11WindowList() override;
  X11WindowList(const X11WindowList&) = delete;
  X11WindowList& operator=(const X11WindowList&) = delete;

  std::vector<WindowTitle> list_window_titles() override;

 private:
  bool connect();
  void disconnect();

  std::optional<std::string> display_;
  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  struct Atoms {
    std::uint32_t client_list_stacking = 0, client_list = 0, net_wm_name = 0, utf8_string = 0, net_wm_pid = 0,
                  wm_state = 0, supporting_wm_check = 0;
  } atoms_;
};

}  // namespace talvoro::platform
