// The desktop shell on GTK 3 and WebKitGTK 4.1.
//
// One GtkWindow with one WebKitWebView per label. Pages come from the
// PageSource through the "app" URI scheme (app://localhost/...), each answer
// with the Content-Security-Policy header; every other navigation is refused
// and no popup opens. All views are created as related views of a living one,
// so the windows share one web process. When that process dies, each window
// gets a new view at the address its page had, in one new process again;
// a process that stops answering for long is ended to that end.
// Each view has its own user content manager, so a page's messages are tied
// to the view and the label comes from the native side, never from the page.
//
// The UI thread is the thread that created the shell (and later runs `run`);
// calls from other threads are queued onto its main context and waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/api/shell.h"
#include "platform/linux/desktop_entry_linux.h"
#include "platform/linux/global_shortcut_linux.h"
#include "platform/linux/notifications_linux.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/tray_linux.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace talvoro::platform {

// How the pages look: their theme, and whether the desktop asks for high
// contrast.
struct PageLook {
  Tema theme = Tema::terang;
  bool high_contrast = false;
  bool operator==(const PageLook&) const = default;
};

struct ShellLinuxOptions {
  std::string app_identifier;  // "id.talvoro.desktop": desktop entries, runtime folder
  std::string product_name;    // "talvoro": entry names, notification sender
  // Window state and the pages' stored data; empty: nothing is kept on disk.
  std::filesystem::path data_folder;
  // The program the desktop entries start; empty: this process's executable.
  std::filesystem::path executable;
  // The single-instance lock and socket; empty: private_runtime_folder.
  std::filesystem::path runtime_folder;
  // Lets a WebDriver session (WebKitWebDriver) drive every window. Only the
  // development build ever sets it.
  bool automation = false;
  // A server certificate (PEM file) the pages accept from one host although
  // no authority of the system vouches for it: the test build's stand-in
  // storage, whose meeting audio the pages play. Empty in every other build.
  std::filesystem::path trusted_certificate;
  std::string trusted_certificate_host;
  // How long the pages' web process may stay without answering (WebKit
  // counts it unresponsive a few seconds into a wait) before it is ended, so
  // that every window loads its page again. Generous, so that a page that is
  // only busy is left alone; only the tests shorten it.
  std::chrono::milliseconds unresponsive_limit{std::chrono::seconds(30)};
};

class UiQueue;

class ShellLinux final : public Shell,
                         public Windows,
                         public Tray,
                         public GlobalShortcuts,
                         public Clipboard {
 public:
  // Opens the display (GTK); fails when there is none.
  // `files` keeps the window state and the desktop entries; it outlives the shell.
  static Result<std::unique_ptr<ShellLinux>> create(ShellLinuxOptions options, FileSystem& files);
  ~ShellLinux() override;
  ShellLinux(const ShellLinux&) = delete;
  ShellLinux& operator=(const ShellLinux&) = delete;

  // --- Shell ---
  Windows& windows() override { return *this; }
  Tray& tray() override { return *this; }
  GlobalShortcuts& shortcuts() override { return *this; }
  SingleInstance& single_instance() override { return *instance_; }
  LinkScheme& links() override { return entries_; }
  AutostartEntry& autostart() override { return entries_; }
  Notifications& notifications() override { return notifier_; }
  Clipboard& clipboard() override { return *this; }
  Status init_component(Component c, const WindowStatePolicy& window_state) override;
  void set_handlers(ShellHandlers handlers) override;
  void set_page_source(PageSource source) override;
  void set_window_icon(std::optional<Icon> icon) override;
  Status emit_to_pages(std::string_view label, std::string_view event, std::string_view payload_json,
                       PageDelivery delivery = PageDelivery::every_page) override;
  Status post(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  int run() override;
  void exit(int code) override;

 private:
  // The checked fronts are Windows and Tray; these are their hooks.
  // --- Windows ---
  Status create_window_impl(const WindowOptions& options) override;
  bool window_exists_impl(std::string_view label) override;
  Status destroy_window_impl(std::string_view label) override;
  Status show_impl(std::string_view label) override;
  Status hide_impl(std::string_view label) override;
  Status minimize_impl(std::string_view label) override;
  Status unminimize_impl(std::string_view label) override;
  Status maximize_impl(std::string_view label) override;
  Status unmaximize_impl(std::string_view label) override;
  Status set_focus_impl(std::string_view label) override;
  Status set_always_on_top_impl(std::string_view label, bool on) override;
  Status set_size_impl(std::string_view label, double width, double height) override;
  Status set_position_impl(std::string_view label, std::int32_t x, std::int32_t y) override;
  Result<bool> is_visible_impl(std::string_view label) override;
  Result<bool> is_focused_impl(std::string_view label) override;
  Result<bool> is_resizable_impl(std::string_view label) override;
  Result<bool> is_maximized_impl(std::string_view label) override;
  Result<Tema> theme_impl(std::string_view label) override;
  Status apply_backdrop_impl(std::string_view label, bool dark) override;
  std::optional<Monitor> primary_monitor_impl() override;
  std::optional<Monitor> monitor_at_impl(double x, double y) override;

  // --- Tray ---
  Status create_tray_impl(const TraySpec& spec) override;
  bool tray_exists_impl(std::string_view id) override;
  Status set_tray_menu_impl(std::string_view id, const Menu& menu) override;
  Status set_tray_tooltip_impl(std::string_view id, std::string_view tooltip) override;
  Status set_tray_icon_impl(std::string_view id, const Icon& icon) override;

 public:
  // --- GlobalShortcuts ---
  bool shortcut_is_valid(std::string_view accelerator) override;
  Status register_shortcut(std::string_view accelerator) override;
  Status unregister_all_shortcuts() override;

  // --- Clipboard ---
  Status write_clipboard_text(std::string_view text) override;

  // --- for the real-window tests (UI thread) ---
  WebKitWebView* web_view(std::string_view label) const;
  TrayLinux& tray_impl() { return tray_; }
  NotificationsLinux& notifications_impl() { return notifier_; }
  DesktopEntriesLinux& desktop_entries() { return entries_; }
  // Whether the shell still delivers (false once `exit` was called).
  bool running() const { return !exiting_.load(); }

  struct Win;  // one window with its web view (defined in the .cpp)

 private:
  ShellLinux(ShellLinuxOptions options, FileSystem& files);
  Status init_gtk();
  // Runs `fn` on the UI thread and gives its result; `gone` when the shell
  // has stopped before it could run.
  template <class R>
  R on_ui(std::function<R()> fn, R gone);
  Status with_window(std::string_view label, const std::function<void(Win&)>& fn);
  template <class T>
  Result<T> ask_window(std::string_view label, const std::function<T(Win&)>& fn);
  Win* find(std::string_view label);
  Status create_window_now(const WindowOptions& options);
  void destroy_win(Win& w);
  // A view of another window whose page is alive, if there is one.
  WebKitWebView* living_view(const Win* except) const;
  // A web view for the window, joining `related`'s web process when given.
  WebKitWebView* make_view(Win& w, WebKitWebView* related);
  // The page's web process has ended: make the page again, a few times in a row at most.
  void page_process_gone(Win& w);
  void renew_page(Win& w);
  // Starts or stops the wait after which a web process that does not answer
  // is ended.
  void watch_responsiveness(Win& w);
  void stop_unresponsive_timer(Win& w);
  void end_stuck_process(Win& w);
  static void set_size_hints(Win& w, int width, int height);
  void deliver_event(std::string_view label, const std::string& event, const std::string& payload,
                     PageDelivery delivery);
  // Hands one event to the page's bridge, to be kept there when `keep`.
  void call_page_emit(Win& w, const std::string& event, const std::string& payload, bool keep);
  // The page has loaded: the events kept for it go to its bridge.
  void page_load_finished(Win& w);
  void on_theme_setting();
  void watch_portal_theme();
  void load_window_state();
  void save_window_state();
  void restore_window_state(Win& w);
  void remember_window_state(Win& w);
  void shut_down_ui();
  // Counts the windows shown now; on the UI thread, whenever one is shown,
  // hidden, created or destroyed.
  void recount_shown();
  void report(const WindowEvent& e);
  // The view a new automation session starts in: a shown window's, else any.
  WebKitWebView* automation_view();

  // Signal handlers (UI thread).
  friend struct ShellCallbacks;

  ShellLinuxOptions options_;
  FileSystem& files_;
  std::shared_ptr<UiQueue> queue_;
  std::atomic<std::thread::id> ui_thread_;
  std::atomic<bool> exiting_{false};
  std::atomic<int> shown_windows_{0};
  std::atomic<int> exit_code_{0};
  void* loop_ = nullptr;  // GMainLoop

  mutable std::mutex handlers_m_;
  ShellHandlers handlers_;
  PageSource pages_;
  std::optional<Icon> window_icon_;

  WebKitWebContext* context_ = nullptr;
  WebKitWebsiteDataManager* data_ = nullptr;
  std::map<std::string, std::unique_ptr<Win>, std::less<>> windows_;
  PageLook look_;
  unsigned long theme_handlers_[2] = {0, 0};
  std::optional<Tema> portal_theme_;  // the settings portal's choice, when it has one
  // GTK's own prefer-dark value while the shell holds the setting (for the
  // portal's choice, or for GNOME's dark high-contrast theme), given back
  // when neither asks for it any more.
  std::optional<bool> gtk_prefer_dark_;
  void* portal_bus_ = nullptr;     // GDBusConnection
  void* portal_cancel_ = nullptr;  // GCancellable
  unsigned portal_signal_ = 0;

  bool shut_down_ = false;
  bool keep_window_state_ = false;
  WindowStatePolicy window_state_;
  std::map<std::string, std::string, std::less<>> stored_state_;  // label -> compact JSON

  std::unique_ptr<SingleInstanceLinux> instance_;
  DesktopEntriesLinux entries_;
  TrayLinux tray_;
  X11Shortcuts shortcuts_;
  NotificationsLinux notifier_;
};

// The page side of the bridge, injected into every page at document start.
std::string_view bridge_script();

namespace bridge_detail {
struct ParsedCall {
  std::string name;
  std::string args_json;
};
// A page's command message: a JSON object {"name": string, "args"?: any}.
Result<ParsedCall> parse_command_message(std::string_view text);
// The reply envelope the page script unwraps: {"ok":bool,"value":<json>};
// a value that is not valid JSON turns into a rejection with a plain text.
std::string reply_envelope(bool ok, std::string_view json);
// The path the PageSource is asked for: without the leading "/", "" -> "index.html".
std::string page_path(std::string_view uri_path);
// Whether a navigation to `uri` stays inside the application's pages.
bool is_app_uri(std::string_view uri);
// The origin of a page address: "scheme://host[:port]", or "null" for one
// without a host or that does not parse.
std::string page_origin(std::string_view uri);

// The sink of a page's command reply, for a `reply` with send(const
// Responder::Reply&). WebKit's reply and its script context belong to the UI
// thread: whichever thread answers, they are sent on it and their last
// reference goes there too, never with the responder on the thread that
// happens to drop it last. `post` runs a task on the UI thread and answers
// false when that no longer runs.
template <class Reply>
Responder::Sink reply_on_ui_thread(std::shared_ptr<Reply> reply, std::function<bool(std::function<void()>)> post,
                                   std::thread::id ui) {
  // The sink runs once; it gives its reference away as it does.
  return [reply, post = std::move(post), ui](Responder::Reply r) mutable {
    if (std::this_thread::get_id() == ui) {
      reply->send(r);
      reply.reset();
      return;
    }
    (void)post([held = std::move(reply), r = std::move(r)] { held->send(r); });
  };
}
}  // namespace bridge_detail

}  // namespace talvoro::platform
