/*
 * Turns a text such as "Control+Alt+KeyN" into key grabs on the X root window and reports its
 * presses and releases to one handler. Registering parses the text, finds the key on the current
 * keyboard and grabs it once for each mix of lock keys. Key events then arrive through a GDK
 * filter on the root window, which is installed at the first registration and stays until the
 * destructor. The list of grabs ties both sides together: it says what to match, what is held down
 * and what to release later.
 */
#include "platform/linux/global_shortcut_linux.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names a macro Status; ours is the result type.
#undef Status

#include <algorithm>

namespace talvoro::platform {
namespace {

// Lock states that must not stop the combination from working: Caps Lock,
// Num Lock (Mod2 on every common layout) and Scroll Lock (Mod5 on some).
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask,
                                 Mod5Mask, Mod5Mask | LockMask, Mod5Mask | Mod2Mask,
                                 Mod5Mask | LockMask | Mod2Mask};
// The modifiers that must match exactly. Lock keys and mouse buttons also show up in an event's
// state and are masked out with this.
constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

std::optional<std::uint32_t> key_of(std::string_view key) {
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') {
    // The keysyms of the letters follow each other, so KeyN is 13 steps after XK_a, which is XK_n.
    return static_cast<std::uint32_t>(XK_a + (key[3] - 'A'));
  }
  if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') {
    return static_cast<std::uint32_t>(XK_0 + (key[5] - '0'));
  }
  // The test for '0' refuses forms such as F01. F12 is read as 1, then 1 * 10 + 2 = 12, and gives
  // XK_F1 + 11; F13 falls through to no key.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] != '0') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 12) return static_cast<std::uint32_t>(XK_F1 + (n - 1));
  }
  return std::nullopt;
}

// Null when there is no display or it is not X11, as under Wayland. Callers must check this before
// any X call.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    // Takes the text up to the next plus sign or the end. A doubled or trailing plus gives an
    // empty piece, which is neither modifier nor key, so the whole text is refused.
    const std::string_view piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (piece == "Control" || piece == "Alt" || piece == "Shift") {
      bool& flag = piece == "Control" ? a.control : piece == "Alt" ? a.alt : a.shift;
      // A modifier named twice is an error, just as a second key is below.
      if (flag) return std::nullopt;
      flag = true;
    } else if (auto key = key_of(piece); key && !have_key) {
      a.keysym = *key;
      have_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::nullopt;
  return a;
}

X11Shortcuts::X11Shortcuts(Handler handler) : handler_(std::move(handler)) {}

X11Shortcuts::~X11Shortcuts() {
  if (x_display() != nullptr) {
    for (const auto& g : grabs_) ungrab(g);
  }
  if (filter_installed_) {
    // GDK holds a bare pointer to this object, so the filter must go before the object does.
    gdk_window_remove_filter(gdk_get_default_root_window(), reinterpret_cast<GdkFilterFunc>(&X11Shortcuts::filter), this);
  }
}

Status X11Shortcuts::register_shortcut(std::string_view text) {
  const auto accel = parse_accelerator(text);
  if (!accel) return fail("pintasan tidak valid");
  Display* dpy = x_display();
  if (dpy == nullptr) return fail("pintasan global hanya tersedia di X11");
  // Registering the same text again succeeds without a second grab, which would make the handler's
  // matching ambiguous.
  if (std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.text == text; })) return {};

  Grab g;
  g.text = std::string(text);
  // Grabs work on physical keys, so the keysym is looked up in the current keyboard mapping. Zero
  // means that no key produces it.
  g.keycode = XKeysymToKeycode(dpy, accel->keysym);
  if (g.keycode == 0) return fail("tombol tidak ada pada papan ketik ini");
  // Control+Alt gives 4 | 8 = 12.
  g.modifiers = (accel->control ? ControlMask : 0u) | (accel->alt ? Mod1Mask : 0u) | (accel->shift ? ShiftMask : 0u);

  if (!filter_installed_) {
    // Without this the server turns a held key into release/press pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    gdk_window_add_filter(gdk_get_default_root_window(), reinterpret_cast<GdkFilterFunc>(&X11Shortcuts::filter), this);
    filter_installed_ = true;
  }

  GdkDisplay* display = gdk_display_get_default();
  const Window root = DefaultRootWindow(dpy);
  // A refused grab comes back as an X error, which would normally end the program. The trap
  // collects it instead.
  gdk_x11_display_error_trap_push(display);
  // X matches the modifiers of a grab exactly, so each of the eight lock combinations needs its
  // own grab.
  for (unsigned extra : kIgnored) {
    XGrabKey(dpy, static_cast<int>(g.keycode), g.modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  // Errors arrive later than the calls that cause them. Waiting for the server here brings them in
  // while the trap is still set.
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    // Another client holds at least one form: release the forms we did get,
    // so that a later attempt starts from a clean slate.
    ungrab(g);
    return fail("pintasan dipakai aplikasi lain");
  }
  grabs_.push_back(std::move(g));
  return {};
}

void X11Shortcuts::ungrab(const Grab& g) {
  Display* dpy = x_display();
  if (dpy == nullptr) return;
  GdkDisplay* display = gdk_display_get_default();
  const Window root = DefaultRootWindow(dpy);
  gdk_x11_display_error_trap_push(display);
  // Must walk the same list as the grabbing loop, or some forms would stay taken. Forms that were
  // never obtained do no harm here.
  for (unsigned extra : kIgnored) XUngrabKey(dpy, static_cast<int>(g.keycode), g.modifiers | extra, root);
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

Status X11Shortcuts::unregister_all() {
  if (x_display() != nullptr) {
    for (const auto& g : grabs_) ungrab(g);
  }
  // The held flags go with the list, so a combination still down at this moment gets no release
  // report.
  grabs_.clear();
  return {};
}

// GDK calls back with a plain pointer, which is the object given when the filter was added.
int X11Shortcuts::filter(void* xevent, void*, void* self) {
  return static_cast<X11Shortcuts*>(self)->on_xevent(xevent);
}

int X11Shortcuts::on_xevent(void* raw) {
  const auto* ev = static_cast<const XEvent*>(raw);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = ev->xkey;
  for (auto& g : grabs_) {
    if (key.keycode != g.keycode) continue;
    if (ev->type == KeyPress) {
      // Compares exactly after masking: with Control+Alt registered, Control+Alt+Shift does not
      // match, but Control+Alt with Caps Lock on does.
      if ((key.state & kRelevant) != g.modifiers) continue;
      if (g.held) return GDK_FILTER_REMOVE;  // auto-repeat of a held combination
      g.held = true;
      const std::string text = g.text;  // the handler may unregister
      // The handler may empty the list, which leaves g dangling. That is why the flag is set
      // before the call and the method returns right after it.
      if (handler_) handler_(text, KeyState::pressed);
      return GDK_FILTER_REMOVE;
    }
    // A release is matched by key alone, because the user may let go of Control or Alt first. The
    // held flag keeps out releases whose press was never reported.
    if (!g.held) continue;
    g.held = false;
    const std::string text = g.text;
    if (handler_) handler_(text, KeyState::released);
    return GDK_FILTER_REMOVE;
  }
  // Events that belong to no grab go on to the rest of the application.
  return GDK_FILTER_CONTINUE;
}

}  // namespace talvoro::platform
