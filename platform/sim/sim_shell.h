// A scriptable desktop shell for tests. The program's face is the Shell
// interface; the test's face (below "test face") drives handlers the way the
// desktop would (command calls, window events, tray clicks, key presses,
// second starts) and reads back what the program did.
//
// Window and tray calls are carried out at once on the calling thread under
// the shell's lock, so tasks on the runtime may call in while the test thread
// plays the UI thread. Handlers are always called without that lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/opener.h"
#include "platform/api/os_version.h"
#include "platform/api/shell.h"

namespace talvoro::platform {

class SimShell final : public Shell,
                       public Windows,
                       public Tray,
                       public GlobalShortcuts,
                       public SingleInstance,
                       public LinkScheme,
                       public AutostartEntry,
                       public Notifications,
                       public Clipboard {
 public:
  struct SimWindow {
    WindowOptions options;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool always_on_top = false;
    double width = 0;
    double height = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    Tema theme = Tema::terang;
  };
  struct SentEvent {
    std::string label;  // empty: every window
    std::string event;
    std::string payload;
    PageDelivery delivery = PageDelivery::every_page;
    bool operator==(const SentEvent&) const = default;
  };
  // The answer of one command call, filled when the program answers.
  class CallBox {
   public:
    std::optional<Responder::Reply> reply() const;
    // Waits up to `bound` of real time for the answer.
    std::optional<Responder::Reply> wait(std::chrono::milliseconds bound) const;

   private:
    friend class SimShell;
    void set(Responder::Reply r);
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::optional<Responder::Reply> reply_;
  };

  SimShell();

  // --- Shell ---
  Windows& windows() override { return *this; }
  Tray& tray() override { return *this; }
  GlobalShortcuts& shortcuts() override { return *this; }
  SingleInstance& single_instance() override { return *this; }
  LinkScheme& links() override { return *this; }
  AutostartEntry& autostart() override { return *this; }
  Notifications& notifications() override { return *this; }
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

  // --- SingleInstance, LinkScheme, AutostartEntry, Notifications, Clipboard ---
  Result<bool> claim_single_instance(const std::vector<std::string>& args) override;
  void stop_taking_hand_overs() override;
  Status register_link_scheme(std::string_view scheme) override;
  std::vector<std::string> start_links() override;
  void offer_link_args(const std::vector<std::string>& args) override;
  Status enable_autostart() override;
  Status disable_autostart() override;
  Result<bool> autostart_enabled() override;
  Status show_notification(const Notification& n) override;
  // Accepted but refused by the notification server: fail_call("display_notification").
  Status show_notification_reported(const Notification& n, std::function<void(bool shown)> on_shown) override;
  // Recorded as "close_notification {id}"; those shown with the id leave shown_notifications.
  void close_notification(std::int32_t id) override;
  Status write_clipboard_text(std::string_view text) override;

  // --- test face: scripting ---
  // Makes a call fail: `op` is the method name ("create_window", "show",
  // "set_tray_menu", "register_shortcut", "enable_autostart",
  // "write_clipboard_text", "register_link_scheme", "init_component", ...);
  // `label` limits it to one window or tray id (empty: every call).
  void fail_call(std::string op, std::string label = "");
  void clear_failures();
  // Combinations that another program holds: registering them fails.
  void hold_shortcut_elsewhere(std::string accelerator);
  // False: a copy already runs, claim_single_instance hands the args over.
  void set_primary_instance(bool primary);
  void set_start_links(std::vector<std::string> links);
  void set_system_theme(Tema t);  // the theme of windows made from now on, and of existing ones
  void set_primary_monitor(std::optional<Monitor> m);
  void set_backdrop_supported(bool on);
  // Another caller makes the window of `options.label` right after the next
  // check that it exists answers no: two callers racing to open one window.
  void make_window_elsewhere_after_next_check(WindowOptions options);

  // --- test face: driving, on the test thread as the UI thread ---
  std::shared_ptr<CallBox> call(std::string label, std::string name, std::string args_json = "{}",
                                std::string origin = std::string(kEmbeddedPageOrigin));
  void fire_window_event(const WindowEvent& e);
  void click_tray(const TrayEvent& e);
  void choose_menu(std::string_view item_id);
  void press_shortcut(std::string_view accelerator, KeyState state);
  // False, and nothing is delivered, once the program stopped taking them.
  bool second_start(std::vector<std::string> args, std::string cwd = "/");
  void deliver_links(std::string_view links_json);
  void click_notification(std::optional<std::int32_t> id);
  // Runs the functions handed to `post` so far (and those they post).
  void run_posted();

  // --- test face: reading back ---
  std::vector<std::string> calls() const;  // "show main", "create_window tray", ...
  void clear_calls();
  std::optional<SimWindow> window(std::string_view label) const;
  std::vector<SentEvent> events() const;
  std::vector<std::string> payloads(std::string_view event) const;
  void clear_events();
  std::optional<TraySpec> tray_state(std::string_view id) const;
  std::vector<std::string> registered_shortcuts() const;
  std::vector<Notification> shown_notifications() const;
  std::optional<bool> autostart_state() const;  // none: never touched
  int autostart_writes() const;                  // enable + disable calls
  std::optional<std::string> clipboard_text() const;
  std::vector<Component> initialised() const;
  std::vector<std::string> registered_schemes() const;
  std::vector<std::vector<std::string>> handed_over() const;
  std::optional<int> exit_code() const;
  const PageSource& page_source() const { return pages_; }

 private:
  bool failing(std::string_view op, std::string_view label) const;  // m_ held
  Status window_call(std::string_view op, std::string_view label,
                     const std::function<void(SimWindow&)>& change);
  template <class T>
  Result<T> window_query(std::string_view op, std::string_view label,
                         const std::function<T(const SimWindow&)>& read);
  void record(std::string entry);  // m_ held
  void add_window(const WindowOptions& options);  // m_ held

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread::id ui_thread_;
  ShellHandlers handlers_;
  PageSource pages_;
  std::optional<Icon> window_icon_;
  std::map<std::string, SimWindow, std::less<>> windows_;
  std::map<std::string, TraySpec, std::less<>> trays_;
  std::vector<std::string> calls_;
  std::vector<SentEvent> events_;
  std::multimap<std::string, std::string, std::less<>> failures_;
  std::set<std::string, std::less<>> held_elsewhere_;
  std::vector<std::string> shortcuts_;
  std::vector<Notification> notifications_;
  std::optional<bool> autostart_;
  int autostart_writes_ = 0;
  std::optional<std::string> clipboard_;
  std::vector<Component> components_;
  std::vector<std::string> schemes_;
  std::vector<std::string> start_links_;
  std::vector<std::vector<std::string>> handed_over_;
  bool primary_ = true;
  bool taking_hand_overs_ = true;
  Tema system_theme_ = Tema::terang;
  std::optional<Monitor> monitor_ = Monitor{0, 0, 1920, 1080, 1.0};
  bool backdrop_supported_ = false;
  std::optional<WindowOptions> made_elsewhere_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> exit_code_;
};

// Records what it was asked to open; can be told to fail, or to take a while
// the way a desktop's opener does before it knows (held until released, for
// at most 10 s, so that a caller that waits for it is slow rather than stuck).
class SimOpener final : public Opener {
 public:
  Status open(std::string_view target) override {
    std::unique_lock lock(m_);
    opened_.emplace_back(target);
    const bool failing = fail_;  // as it was when asked
    if (held_) cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
    if (failing) return fail("tidak bisa dibuka");
    return {};
  }
  void set_failing(bool on) {
    std::lock_guard lock(m_);
    fail_ = on;
  }
  void hold() {
    std::lock_guard lock(m_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(m_);
    held_ = false;
    cv_.notify_all();
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(m_);
    return opened_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> opened_;
  bool fail_ = false;
  bool held_ = false;
};

class SimOsInfo final : public OsInfo {
 public:
  explicit SimOsInfo(std::optional<OsVersion> v = OsVersion{}) : v_(v) {}
  std::optional<OsVersion> os_version() override { return v_; }
  void set(std::optional<OsVersion> v) { v_ = v; }

 private:
  std::optional<OsVersion> v_;
};

}  // namespace talvoro::platform
