// The global shortcut on X11: passive key grabs on the root window through
// GDK's own X connection, with detectable auto-repeat so that a held
// combination is reported pressed once and released once. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/shell.h"

namespace talvoro::platform {

// A combination in the registration form ("Control+Alt+KeyN").
struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  std::uint32_t keysym = 0;  // X keysym of the main key (XK_n, XK_7, XK_F5)
  bool operator==(const Accelerator&) const = default;
};

// None when the text is not modifiers "Control", "Alt", "Shift" (each at
// most once, any order) plus exactly one of KeyA..KeyZ, Digit0..Digit9, F1..F12.
std::optional<Accelerator> parse_accelerator(std::string_view text);

class X11Shortcuts {
 public:
  using Handler = std::function<void(std::string_view accelerator, KeyState)>;
  explicit X11Shortcuts(Handler handler);
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Grabs the combination; fails when it is not valid, the display is not
  // X11, or another client holds it (then nothing of it stays grabbed).
  Status register_shortcut(std::string_view accelerator);
  Status unregister_all();

 private:
  struct Grab {
    std::string text;
    std::uint32_t keycode = 0;
    unsigned modifiers = 0;
    bool held = false;
  };
  static int filter(void* xevent, void* event, void* self);
  int on_xevent(void* xevent);
  void ungrab(const Grab& g);

  Handler handler_;
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;
};

}  // namespace talvoro::platform
