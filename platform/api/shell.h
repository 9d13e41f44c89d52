// The desktop shell: web-view windows that show the embedded interface, the
// bridge between their pages and the native side, the notification-area icon,
// the global shortcut, single instance and links, the start-up entry,
// desktop notifications, the clipboard and the windowing event loop.
//
// Threading, for every interface in this header unless a method says
// otherwise:
// - The shell owns one UI thread: the thread that calls `Shell::run`. Every
//   handler the program installs (commands, window events, tray, menu,
//   shortcut, second start, links, notification clicks) is called on it, one
//   at a time.
// - Every method may be called from any thread. Called off the UI thread, a
//   window, tray or shortcut call is handed to the UI thread and the caller
//   waits for its outcome; called on the UI thread it runs directly. So a
//   caller must not hold a lock that a UI-thread handler may take while it
//   calls in from another thread.
// - Failures are reported as values (Status / Result) and never thrown. The
//   program ignores most of them; the contract says when one matters.
// - Window and tray calls made before `run` (during setup) are carried out at
//   once; the windows appear when the loop turns.
//
// The Linux implementation is made by `ShellLinux::create(options, files)` in
// platform/linux/shell_linux.h; tests use platform/sim/sim_shell.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/tema.h"

namespace talvoro::platform {

// ---------------------------------------------------------------------------
// Shared value types

// A window's theme is talvoro::Tema (base/tema.h).

// RGBA pixels, 4 bytes a pixel, rows top to bottom; rgba.size() == width*height*4.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Icon&) const = default;
};

// A monitor in physical pixels with its scale factor (physical per logical).
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

// A rectangle in physical pixels (the tray icon's place on the screen).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// ---------------------------------------------------------------------------
// Pages and the bridge

// One file of the embedded interface, ready to serve (already decoded).
struct PageAsset {
  std::string mime_type;  // "text/html", "application/javascript", ...
  std::string body;
};

// Where the windows' pages come from. The shell serves every page from it
// under an application origin of its own choosing (never the network); a
// path it does not find answers 404. Every answer carries the policy as its
// Content-Security-Policy header.
struct PageSource {
  // Called on the UI thread with the path without its leading "/" and
  // without query or fragment ("index.html", "assets/app.js").
  std::function<std::optional<PageAsset>(std::string_view path)> find;
  std::string content_security_policy;
};

// The one-shot answer to a command call of a page.
//
// The page's promise resolves with `resolve`'s JSON value or rejects with
// `reject`'s JSON value (a JSON string for the bridge's own plain-text errors,
// the {"code","message"} object for an application error). Only the first
// answer counts; later ones are ignored. A Responder dropped without an answer
// rejects the call with the JSON string "perintah tidak dijawab", so a page's
// promise is never left unsettled. Copies share the one answer; any thread.
class Responder {
 public:
  struct Reply {
    bool ok = false;
    std::string json;  // the JSON value, compact
  };
  using Sink = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(std::string json) const { answer({true, std::move(json)}); }
  void reject(std::string json) const { answer({false, std::move(json)}); }
  bool answered() const { return !state_ || state_->done.test(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
      if (!done.test_and_set() && sink) sink({false, "\"perintah tidak dijawab\""});
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    Sink sink;
    std::atomic_flag done;
  };
  void answer(Reply reply) const {
    if (state_ && !state_->done.test_and_set() && state_->sink) state_->sink(std::move(reply));
  }
  std::shared_ptr<State> state_;
};

// Which pages an event goes to: every page, or only those of windows shown
// now (for events that only move something on screen, such as a meter), or
// every page with the event kept for a page that does not listen to it yet
// (an order to the page, such as a navigation, that a page still loading
// would otherwise miss).
enum class PageDelivery : std::uint8_t { every_page, shown_only, kept_until_heard };

// The origin the shell serves the embedded pages from.
inline constexpr std::string_view kEmbeddedPageOrigin = "app://localhost";

// A command call from a page. `label` is the calling window's label and
// `origin` the origin of the page shown in it ("scheme://host[:port]",
// "null" when it has none), both taken by the shell from the web view the
// message came from, never from the page. `args_json` is the page's argument
// value as JSON text, passed through unchecked ("{}" when the page gave none).
struct CommandCall {
  std::string label;
  std::string name;
  std::string args_json;
  Responder responder;
  std::string origin{kEmbeddedPageOrigin};
};

// Page side, as the shell injects it into every page before its own scripts:
//   window.__TALVORO__.invoke(name, args) -> Promise   (args: a JSON object)
//   window.__TALVORO__.listen(event, fn) -> unlisten    (fn(payload) with the
//       payload already parsed; delivered in the order emitted)
// Payloads and replies travel as data (JSON), never as script text.

// ---------------------------------------------------------------------------
// Windows

// What the page draws over most of its window: the page background or a
// sheet that fills it. The window shows that colour until the page paints.
enum class PageSurface : std::uint8_t { background, sheet };

struct WindowOptions {
  std::string label;   // "main", "onboarding", "live", "pil", "tray"
  std::string page;    // the page and its route: "index.html#/beranda"
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;       // shown at creation
  bool focused = true;       // takes the keyboard focus when shown (window and page)
  bool centered = false;     // centred on the screen at creation
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;  // window and page background
  PageSurface surface = PageSurface::background;
};

enum class WindowEventKind : std::uint8_t { close_requested, focus_gained, focus_lost, theme_changed };

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::focus_gained;
  Tema theme = Tema::terang;  // theme_changed only
};

// Windows are addressed by label; at most one window per label exists. A
// close request from the user (close control, system menu, Alt+F4) never
// closes a window: the shell reports close_requested and leaves the window as
// it is; only `destroy` removes one. Calls on a label that has no window fail.
//
// `hide` of a shown window first sends its page the event below (payload
// null), so that the page can stop its sound: a hidden window's page lives on,
// and the page alone cannot tell a hide from a minimise (both make it hidden).
inline constexpr std::string_view kWindowHiddenEvent = "window:hidden";

class Windows {
 public:
  virtual ~Windows() = default;
  // The calls check their input here, once for every backend, and then ask
  // the backend's hook of the same name with "_impl".

  // Creates the window with its web view loading the page from the
  // PageSource. Fails when the label exists or the window cannot be made.
  Status create_window(const WindowOptions& options) {
    if (options.label.empty()) return no_label();
    return create_window_impl(options);
  }
  bool window_exists(std::string_view label) {
    return !label.empty() && window_exists_impl(label);
  }
  // Removes the window and its page at once; no close_requested is raised.
  Status destroy_window(std::string_view label) {
    if (label.empty()) return no_label();
    return destroy_window_impl(label);
  }

  Status show(std::string_view label) {
    if (label.empty()) return no_label();
    return show_impl(label);
  }
  Status hide(std::string_view label) {
    if (label.empty()) return no_label();
    return hide_impl(label);
  }
  Status minimize(std::string_view label) {
    if (label.empty()) return no_label();
    return minimize_impl(label);
  }
  Status unminimize(std::string_view label) {
    if (label.empty()) return no_label();
    return unminimize_impl(label);
  }
  Status maximize(std::string_view label) {
    if (label.empty()) return no_label();
    return maximize_impl(label);
  }
  Status unmaximize(std::string_view label) {
    if (label.empty()) return no_label();
    return unmaximize_impl(label);
  }
  Status set_focus(std::string_view label) {
    if (label.empty()) return no_label();
    return set_focus_impl(label);
  }
  Status set_always_on_top(std::string_view label, bool on) {
    if (label.empty()) return no_label();
    return set_always_on_top_impl(label, on);
  }
  // Inner size in logical pixels.
  Status set_size(std::string_view label, double width, double height) {
    if (label.empty()) return no_label();
    return set_size_impl(label, width, height);
  }
  // Outer top-left corner in physical pixels.
  Status set_position(std::string_view label, std::int32_t x, std::int32_t y) {
    if (label.empty()) return no_label();
    return set_position_impl(label, x, y);
  }

  Result<bool> is_visible(std::string_view label) {
    if (label.empty()) return no_label();
    return is_visible_impl(label);
  }
  Result<bool> is_focused(std::string_view label) {
    if (label.empty()) return no_label();
    return is_focused_impl(label);
  }
  Result<bool> is_resizable(std::string_view label) {
    if (label.empty()) return no_label();
    return is_resizable_impl(label);
  }
  Result<bool> is_maximized(std::string_view label) {
    if (label.empty()) return no_label();
    return is_maximized_impl(label);
  }
  // The theme the window's page is shown in (follows the system theme).
  Result<Tema> theme(std::string_view label) {
    if (label.empty()) return no_label();
    return theme_impl(label);
  }

  // The system backdrop effect of a window (Mica on Windows 11), dark or
  // light; fails where the system has none (every Linux desktop).
  Status apply_backdrop(std::string_view label, bool dark) {
    if (label.empty()) return no_label();
    return apply_backdrop_impl(label, dark);
  }

  std::optional<Monitor> primary_monitor() {
    return primary_monitor_impl();
  }
  // The monitor that holds the physical point, if any.
  std::optional<Monitor> monitor_at(double x, double y) {
    return monitor_at_impl(x, y);
  }
 protected:
  virtual Status create_window_impl(const WindowOptions& options) = 0;
  virtual bool window_exists_impl(std::string_view label) = 0;
  virtual Status destroy_window_impl(std::string_view label) = 0;
  virtual Status show_impl(std::string_view label) = 0;
  virtual Status hide_impl(std::string_view label) = 0;
  virtual Status minimize_impl(std::string_view label) = 0;
  virtual Status unminimize_impl(std::string_view label) = 0;
  virtual Status maximize_impl(std::string_view label) = 0;
  virtual Status unmaximize_impl(std::string_view label) = 0;
  virtual Status set_focus_impl(std::string_view label) = 0;
  virtual Status set_always_on_top_impl(std::string_view label, bool on) = 0;
  virtual Status set_size_impl(std::string_view label, double width, double height) = 0;
  virtual Status set_position_impl(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual Result<bool> is_visible_impl(std::string_view label) = 0;
  virtual Result<bool> is_focused_impl(std::string_view label) = 0;
  virtual Result<bool> is_resizable_impl(std::string_view label) = 0;
  virtual Result<bool> is_maximized_impl(std::string_view label) = 0;
  virtual Result<Tema> theme_impl(std::string_view label) = 0;
  virtual Status apply_backdrop_impl(std::string_view label, bool dark) = 0;
  virtual std::optional<Monitor> primary_monitor_impl() = 0;
  virtual std::optional<Monitor> monitor_at_impl(double x, double y) = 0;

 private:
  static Unexpected<Error> no_label() { return fail("label jendela kosong"); }
};

// Saves and restores size, position, maximized, decorations and full screen
// of the windows not on the deny list, in `file_name` in the data folder.
struct WindowStatePolicy {
  // What is kept of a window; the visibility is not (windows open hidden or
  // shown as the program decides).
  struct Kept {
    bool size = true;
    bool position = true;
    bool maximized = true;
    bool visible = false;
    bool decorations = true;
    bool fullscreen = true;
  };
  std::string file_name = ".window-state.json";
  Kept kept;
  std::vector<std::string> denylist;
};

// ---------------------------------------------------------------------------
// Tray icon

struct MenuItem {
  std::string id;     // empty for a separator
  std::string text;   // shown as given, except "&&", which shows one "&"
  bool enabled = true;
  bool separator = false;
  bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

enum class MouseButton : std::uint8_t { left, right, middle };
enum class TrayEventKind : std::uint8_t { click, double_click, enter, move, leave };
enum class ButtonState : std::uint8_t { down, up };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  // The icon's place on the screen when the system tells it (physical pixels).
  std::optional<Rect> icon_rect;
};

struct TraySpec {
  std::string id;       // "talvoro"
  std::string tooltip;
  std::optional<Icon> icon;
  Menu menu;
  bool menu_on_left_click = false;  // the menu opens on a right click
};

// One notification-area icon per id. Menu choices reach the menu handler with
// the item's id; icon events reach the icon handler.
class Tray {
 public:
  virtual ~Tray() = default;
  // Checked here for every backend; the backends implement the "_impl" hooks.
  Status create_tray(const TraySpec& spec) {
    if (spec.id.empty()) return no_id();
    return create_tray_impl(spec);
  }
  bool tray_exists(std::string_view id) {
    return !id.empty() && tray_exists_impl(id);
  }
  // Replaces the whole menu.
  Status set_tray_menu(std::string_view id, const Menu& menu) {
    if (id.empty()) return no_id();
    return set_tray_menu_impl(id, menu);
  }
  Status set_tray_tooltip(std::string_view id, std::string_view tooltip) {
    if (id.empty()) return no_id();
    return set_tray_tooltip_impl(id, tooltip);
  }
  Status set_tray_icon(std::string_view id, const Icon& icon) {
    if (id.empty()) return no_id();
    return set_tray_icon_impl(id, icon);
  }
 protected:
  virtual Status create_tray_impl(const TraySpec& spec) = 0;
  virtual bool tray_exists_impl(std::string_view id) = 0;
  virtual Status set_tray_menu_impl(std::string_view id, const Menu& menu) = 0;
  virtual Status set_tray_tooltip_impl(std::string_view id, std::string_view tooltip) = 0;
  virtual Status set_tray_icon_impl(std::string_view id, const Icon& icon) = 0;

 private:
  static Unexpected<Error> no_id() { return fail("id tray kosong"); }
};

// ---------------------------------------------------------------------------
// Global shortcut

enum class KeyState : std::uint8_t { pressed, released };

// One combination in the naming of the W3C UI Events KeyboardEvent code
// values joined by "+": modifiers "Control", "Alt", "Shift", then one key
// ("KeyA".."KeyZ", "Digit0".."Digit9", "F1".."F12"). Key presses and releases
// of a registered combination reach the shortcut handler with the
// registration text; an auto-repeated press is reported once until release.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Whether the text is a combination this facility can register (no system call).
  virtual bool shortcut_is_valid(std::string_view accelerator) = 0;
  // Fails when the text is not valid or the system refuses it (another
  // program holds it).
  virtual Status register_shortcut(std::string_view accelerator) = 0;
  virtual Status unregister_all_shortcuts() = 0;
};

// ---------------------------------------------------------------------------
// Single instance, links, start-up entry, notifications, clipboard

// One running copy per user. Called once, first of all facilities.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True: this is the running copy; a later start's command line reaches the
  // second-start handler. False: a copy already runs and has been handed
  // `args` (the program's path first); the caller ends with exit code 0.
  // Fails only when neither could be settled.
  virtual Result<bool> claim_single_instance(const std::vector<std::string>& args) = 0;
  // Once the program has begun to end, a later start is no longer taken: it
  // waits for this copy to end and then runs as the first. Any thread.
  virtual void stop_taking_hand_overs() = 0;
};

class LinkScheme {
 public:
  virtual ~LinkScheme() = default;
  // Makes the system open links of `scheme` ("talvoro") with this program.
  virtual Status register_link_scheme(std::string_view scheme) = 0;
  // The links this process was started with, as texts.
  virtual std::vector<std::string> start_links() = 0;
  // A second start's arguments: when there are exactly two (the program's
  // path and one more) and the second is a URL of a registered scheme, the
  // link handler receives the JSON array ["<url>"]; otherwise nothing happens.
  virtual void offer_link_args(const std::vector<std::string>& args) = 0;
};

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  // Creates or renews the entry that starts the program at sign-in, with no
  // arguments, exactly as a plain start.
  virtual Status enable_autostart() = 0;
  virtual Status disable_autostart() = 0;
  virtual Result<bool> autostart_enabled() = 0;
};

struct Notification {
  std::optional<std::int32_t> id;  // reported back on a click
  std::string title;
  std::string body;  // may be empty: the title alone is shown
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Shows the notification without waiting for the user. A click on it
  // reaches the notification-click handler with its id (none when it had none).
  virtual Status show_notification(const Notification& n) = 0;
  // As show_notification; when the show was accepted, `on_shown` is called
  // once, on any thread and possibly before this returns, with whether the
  // notification server really took it. By default the acceptance counts.
  virtual Status show_notification_reported(const Notification& n, std::function<void(bool shown)> on_shown) {
    auto accepted = show_notification(n);
    if (accepted && on_shown) on_shown(true);
    return accepted;
  }
  // Takes the notifications shown with this id off the screen, after every
  // show handed over before it; one the server no longer shows is no failure.
  virtual void close_notification(std::int32_t id) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts plain UTF-8 text on the system clipboard.
  virtual Status write_clipboard_text(std::string_view text) = 0;
};

// ---------------------------------------------------------------------------
// The shell

// The facilities in the order start-up initialises them (single instance is
// claimed through SingleInstance, before these).
enum class Component : std::uint8_t {
  link_scheme,
  clipboard,
  autostart,
  global_shortcut,
  notification,
  updater,
  window_state,
};

struct ShellHandlers {
  std::function<void(CommandCall)> command;
  // Asked before the shell carries out one of its own page operations
  // ("window|start_dragging", "window|toggle_maximize") for the window with
  // this label showing a page of this origin; none installed: refused.
  std::function<bool(std::string_view label, std::string_view origin, std::string_view operation)> may_operate;
  std::function<void(const WindowEvent&)> window_event;
  std::function<void(std::string_view item_id)> tray_menu;
  std::function<void(const TrayEvent&)> tray_icon;
  std::function<void(std::string_view accelerator, KeyState)> shortcut;
  // A later start's command line (program path first) and working folder.
  std::function<void(std::vector<std::string> args, std::string cwd)> second_instance;
  // The new-link notification: a JSON array of URL texts.
  std::function<void(std::string_view links_json)> links;
  std::function<void(std::optional<std::int32_t> notification_id)> notification_click;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual Windows& windows() = 0;
  virtual Tray& tray() = 0;
  virtual GlobalShortcuts& shortcuts() = 0;
  virtual SingleInstance& single_instance() = 0;
  virtual LinkScheme& links() = 0;
  virtual AutostartEntry& autostart() = 0;
  virtual Notifications& notifications() = 0;
  virtual Clipboard& clipboard() = 0;

  // Initialises one facility; called in Component order before setup. A
  // failure fails start-up. `window_state` is used only for
  // Component::window_state.
  virtual Status init_component(Component c, const WindowStatePolicy& window_state = {}) = 0;
  // Installs the handlers; call before any window or tray exists. Handlers
  // left empty drop their events.
  virtual void set_handlers(ShellHandlers handlers) = 0;
  virtual void set_page_source(PageSource source) = 0;
  // The icon of every window (none: the system default).
  virtual void set_window_icon(std::optional<Icon> icon) = 0;

  // Delivers an event to the pages: of every window (label empty) or of the
  // windows with that label, hidden ones included unless `delivery` says
  // shown windows only (a window shown later gets the next such event).
  // Kept until heard: a page still loading, or with no listener of `event`
  // yet, keeps the last such event and gives it to its first listener.
  // `payload_json` is one compact JSON value, given to the page's listeners of
  // `event` parsed. Never waits for the UI thread: delivery is queued in order
  // and the call returns at once; fails only when the shell no longer
  // delivers (after exit).
  virtual Status emit_to_pages(std::string_view label, std::string_view event, std::string_view payload_json,
                               PageDelivery delivery = PageDelivery::every_page) = 0;

  // Runs `fn` on the UI thread later, in order; never waits. Fails after exit.
  virtual Status post(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;

  // Runs the event loop on the calling thread (which becomes the UI thread)
  // until `exit`; returns the exit code.
  virtual int run() = 0;
  // Ends the event loop: windows and tray icon go, `run` returns `code`. Any thread.
  virtual void exit(int code) = 0;
};

}  // namespace talvoro::platform
