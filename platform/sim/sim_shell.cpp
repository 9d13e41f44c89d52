/*
 * Stands in for the desktop shell by keeping windows, trays, shortcuts and other facilities as
 * plain data under one mutex. Program calls that change something mostly follow one path: record
 * the call, check for a scripted failure, check the target, then change the state. Test methods
 * drive the other direction by copying a handler under the lock and calling it after unlocking, so
 * the handler can call back into the shell. Posted functions wait in a queue that run() drains
 * until exit, or run_posted drains at once. Read-back methods return copies.
 */
#include "platform/sim/sim_shell.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace talvoro::platform {
namespace {

// Builds the text kept in the call list: "show" with label "main" gives "show main", and an empty
// label adds no trailing space.
std::string join(std::string_view op, std::string_view label) {
  std::string s(op);
  if (!label.empty()) {
    s += ' ';
    s += label;
  }
  return s;
}

// Accepts KeyA to KeyZ, Digit0 to Digit9 and F1 to F12, with exact case.
bool is_valid_key(std::string_view key) {
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') return true;
  if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') return true;
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    // "F12" gives 1 * 10 + 2 = 12 and passes, "F13" is out of range, and "F05" fails for its
    // leading zero.
    return key[1] != '0' && n >= 1 && n <= 12;
  }
  return false;
}

}  // namespace

std::optional<Responder::Reply> SimShell::CallBox::reply() const {
  std::lock_guard lock(m_);
  return reply_;
}

std::optional<Responder::Reply> SimShell::CallBox::wait(std::chrono::milliseconds bound) const {
  std::unique_lock lock(m_);
  // If the bound passes first, the result is simply empty, as with reply().
  cv_.wait_for(lock, bound, [&] { return reply_.has_value(); });
  return reply_;
}

void SimShell::CallBox::set(Responder::Reply r) {
  {
    std::lock_guard lock(m_);
    reply_ = std::move(r);
  }
  cv_.notify_all();
}

// The constructing thread counts as the UI thread until run() is called, so tests that never call
// run() can still act as that thread.
SimShell::SimShell() : ui_thread_(std::this_thread::get_id()) {}

// The caller must hold m_. A failure scripted with an empty label matches every label, and a match
// does not use it up: it stays until clear_failures.
bool SimShell::failing(std::string_view op, std::string_view label) const {
  auto [lo, hi] = failures_.equal_range(op);
  for (auto it = lo; it != hi; ++it) {
    if (it->second.empty() || it->second == label) return true;
  }
  return false;
}

// The caller must hold m_.
void SimShell::record(std::string entry) { calls_.push_back(std::move(entry)); }

// --- Shell ---

Status SimShell::init_component(Component c, const WindowStatePolicy&) {
  std::lock_guard lock(m_);
  if (failing("init_component", "")) return fail("komponen gagal dimulai");
  components_.push_back(c);
  return {};
}

void SimShell::set_handlers(ShellHandlers handlers) {
  std::lock_guard lock(m_);
  handlers_ = std::move(handlers);
}

void SimShell::set_page_source(PageSource source) {
  std::lock_guard lock(m_);
  pages_ = std::move(source);
}

void SimShell::set_window_icon(std::optional<Icon> icon) {
  std::lock_guard lock(m_);
  window_icon_ = std::move(icon);
}

Status SimShell::emit_to_pages(std::string_view label, std::string_view event, std::string_view payload_json,
                               PageDelivery delivery) {
  std::lock_guard lock(m_);
  // After exit nothing more is delivered, whatever the label.
  if (exit_code_) return fail("shell sudah berhenti");
  if (failing("emit_to_pages", label)) return fail("event tidak terkirim");
  events_.push_back({std::string(label), std::string(event), std::string(payload_json), delivery});
  return {};
}

Status SimShell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(m_);
    if (exit_code_) return fail("shell sudah berhenti");
    if (failing("post", "")) return fail("antrean UI penuh");
    posted_.push_back(std::move(fn));
  }
  // Wakes run() after the lock is released, so it can take the mutex at once.
  cv_.notify_all();
  return {};
}

bool SimShell::on_ui_thread() const {
  std::lock_guard lock(m_);
  return std::this_thread::get_id() == ui_thread_;
}

int SimShell::run() {
  {
    std::lock_guard lock(m_);
    // The thread that calls run() becomes the UI thread, in place of the one that built the shell.
    ui_thread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return exit_code_.has_value() || !posted_.empty(); });
      // Exit is checked before the queue, so functions still posted at that point are left unrun.
      if (exit_code_) return *exit_code_;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs unlocked, because the function may itself call post, exit or a window method that
    // locks.
    fn();
  }
}

void SimShell::exit(int code) {
  {
    std::lock_guard lock(m_);
    // The first code wins, though each call is recorded: exit(0) and then exit(3) makes run()
    // return 0, with both entries in the call list.
    if (!exit_code_) exit_code_ = code;
    record("exit " + std::to_string(code));
  }
  cv_.notify_all();
}

// --- Windows ---

Status SimShell::create_window_impl(const WindowOptions& options) {
  std::lock_guard lock(m_);
  // Recorded before the checks, so attempts that fail also show up in calls().
  record(join("create_window", options.label));
  if (failing("create_window", options.label)) return fail("jendela gagal dibuat");
  if (windows_.contains(options.label)) return fail("jendela sudah ada");
  add_window(options);
  return {};
}

// The caller must hold m_. Starts from the options and the current system theme; a window created
// hidden is not focused even when its options ask for focus.
void SimShell::add_window(const WindowOptions& options) {
  SimWindow w;
  w.options = options;
  w.visible = options.visible;
  w.focused = options.visible && options.focused;
  w.always_on_top = options.always_on_top;
  w.width = options.width;
  w.height = options.height;
  w.theme = system_theme_;
  windows_.emplace(options.label, std::move(w));
}

bool SimShell::window_exists_impl(std::string_view label) {
  std::lock_guard lock(m_);
  const bool exists = windows_.find(label) != windows_.end();
  // Plays a window that appears just after the check: the caller is told false, yet the window
  // exists from now on. This happens once, and only when a check for that same label finds
  // nothing; other checks leave it pending.
  if (!exists && made_elsewhere_ && made_elsewhere_->label == label) {
    add_window(*made_elsewhere_);
    made_elsewhere_.reset();
  }
  return exists;
}

// Shared path of the calls that change one window. `change` runs with m_ held, so it must only
// touch the window it is given and never call the shell. A scripted failure is reported before a
// missing window, and either way the call is already recorded.
Status SimShell::window_call(std::string_view op, std::string_view label,
                             const std::function<void(SimWindow&)>& change) {
  std::lock_guard lock(m_);
  record(join(op, label));
  if (failing(op, label)) return fail("panggilan jendela gagal");
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("jendela tidak ada");
  change(it->second);
  return {};
}

// The reading counterpart of window_call: it fails in the same two cases but records nothing, so
// queries do not appear in calls().
template <class T>
Result<T> SimShell::window_query(std::string_view op, std::string_view label,
                                 const std::function<T(const SimWindow&)>& read) {
  std::lock_guard lock(m_);
  if (failing(op, label)) return fail("pertanyaan jendela gagal");
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("jendela tidak ada");
  return read(it->second);
}

Status SimShell::destroy_window_impl(std::string_view label) {
  std::lock_guard lock(m_);
  // An erased label can be used again by create_window. No window event is fired from here; a test
  // sends those with fire_window_event.
  record(join("destroy_window", label));
  if (failing("destroy_window", label)) return fail("jendela gagal ditutup");
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("jendela tidak ada");
  windows_.erase(it);
  return {};
}

Status SimShell::show_impl(std::string_view label) {
  return window_call("show", label, [](SimWindow& w) {
    w.visible = true;
    // A window whose options do not ask for focus keeps the focused flag it had.
    if (w.options.focused) w.focused = true;
  });
}
Status SimShell::hide_impl(std::string_view label) {
  return window_call("hide", label, [](SimWindow& w) {
    w.visible = false;
    w.focused = false;
  });
}
Status SimShell::minimize_impl(std::string_view label) {
  return window_call("minimize", label, [](SimWindow& w) { w.minimized = true; });
}
Status SimShell::unminimize_impl(std::string_view label) {
  return window_call("unminimize", label, [](SimWindow& w) { w.minimized = false; });
}
Status SimShell::maximize_impl(std::string_view label) {
  return window_call("maximize", label, [](SimWindow& w) { w.maximized = true; });
}
Status SimShell::unmaximize_impl(std::string_view label) {
  return window_call("unmaximize", label, [](SimWindow& w) { w.maximized = false; });
}
Status SimShell::set_focus_impl(std::string_view label) {
  // Focusing a hidden window succeeds but leaves it unfocused. The flags of other windows are not
  // touched.
  return window_call("set_focus", label, [](SimWindow& w) { w.focused = w.visible; });
}
Status SimShell::set_always_on_top_impl(std::string_view label, bool on) {
  // Switching off has its own name, so a test that wants it to fail must script
  // "clear_always_on_top".
  return window_call(on ? "set_always_on_top" : "clear_always_on_top", label,
                     [on](SimWindow& w) { w.always_on_top = on; });
}
Status SimShell::set_size_impl(std::string_view label, double width, double height) {
  // Capturing by reference works because window_call runs the change before it returns.
  return window_call("set_size", label, [&](SimWindow& w) {
    w.width = width;
    w.height = height;
  });
}
Status SimShell::set_position_impl(std::string_view label, std::int32_t x, std::int32_t y) {
  return window_call("set_position", label, [&](SimWindow& w) { w.position = {x, y}; });
}

Result<bool> SimShell::is_visible_impl(std::string_view label) {
  return window_query<bool>("is_visible", label, [](const SimWindow& w) { return w.visible; });
}
Result<bool> SimShell::is_focused_impl(std::string_view label) {
  return window_query<bool>("is_focused", label, [](const SimWindow& w) { return w.focused; });
}
Result<bool> SimShell::is_resizable_impl(std::string_view label) {
  return window_query<bool>("is_resizable", label, [](const SimWindow& w) { return w.options.resizable; });
}
Result<bool> SimShell::is_maximized_impl(std::string_view label) {
  return window_query<bool>("is_maximized", label, [](const SimWindow& w) { return w.maximized; });
}
Result<Tema> SimShell::theme_impl(std::string_view label) {
  return window_query<Tema>("theme", label, [](const SimWindow& w) { return w.theme; });
}

Status SimShell::apply_backdrop_impl(std::string_view label, bool dark) {
  std::lock_guard lock(m_);
  record(join(dark ? "apply_backdrop_dark" : "apply_backdrop_light", label));
  // The record names the shade, but failures are scripted under the common name "apply_backdrop".
  // Success changes nothing in the window, so the call list is where a test sees it.
  if (!backdrop_supported_ || failing("apply_backdrop", label)) return fail("tidak ada backdrop");
  if (!windows_.contains(std::string(label))) return fail("jendela tidak ada");
  return {};
}

std::optional<Monitor> SimShell::primary_monitor_impl() {
  std::lock_guard lock(m_);
  return monitor_;
}

std::optional<Monitor> SimShell::monitor_at_impl(double x, double y) {
  std::lock_guard lock(m_);
  if (!monitor_) return std::nullopt;
  const Monitor& m = *monitor_;
  // Left and top edges belong to the monitor, right and bottom edges do not: with x 0 and width
  // 1920, 1919.5 is inside and 1920 is outside.
  if (x >= m.x && y >= m.y && x < m.x + double(m.width) && y < m.y + double(m.height)) return m;
  return std::nullopt;
}

// --- Tray ---

Status SimShell::create_tray_impl(const TraySpec& spec) {
  std::lock_guard lock(m_);
  record(join("create_tray", spec.id));
  if (failing("create_tray", spec.id)) return fail("ikon tray gagal dibuat");
  // Ids are unique; a second tray with the same id is refused and the first stays as it was.
  if (trays_.contains(spec.id)) return fail("ikon tray sudah ada");
  trays_.emplace(spec.id, spec);
  return {};
}

bool SimShell::tray_exists_impl(std::string_view id) {
  std::lock_guard lock(m_);
  return trays_.find(id) != trays_.end();
}

Status SimShell::set_tray_menu_impl(std::string_view id, const Menu& menu) {
  std::lock_guard lock(m_);
  record(join("set_tray_menu", id));
  auto it = trays_.find(id);
  // A scripted failure and an unknown id give the same error, and the tray keeps its old menu.
  if (failing("set_tray_menu", id) || it == trays_.end()) return fail("menu tray gagal dipasang");
  it->second.menu = menu;
  return {};
}

Status SimShell::set_tray_tooltip_impl(std::string_view id, std::string_view tooltip) {
  std::lock_guard lock(m_);
  record(join("set_tray_tooltip", id));
  auto it = trays_.find(id);
  if (failing("set_tray_tooltip", id) || it == trays_.end()) return fail("tooltip gagal dipasang");
  it->second.tooltip = std::string(tooltip);
  return {};
}

Status SimShell::set_tray_icon_impl(std::string_view id, const Icon& icon) {
  std::lock_guard lock(m_);
  record(join("set_tray_icon", id));
  auto it = trays_.find(id);
  if (failing("set_tray_icon", id) || it == trays_.end()) return fail("ikon gagal dipasang");
  it->second.icon = icon;
  return {};
}

// --- GlobalShortcuts ---

bool SimShell::shortcut_is_valid(std::string_view accelerator) {
  // Modifiers, then exactly one key, each piece once.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto plus = accelerator.find('+', start);
    // For "Control+KeyA" the first plus is at 7, giving "Control", and the next piece starts at 8.
    // With no plus left the length is larger than the rest, and substr cuts it to the end.
    pieces.push_back(accelerator.substr(start, plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  int keys = 0;
  std::set<std::string_view> mods;
  for (auto p : pieces) {
    if (p == "Control" || p == "Alt" || p == "Shift") {
      if (!mods.insert(p).second) return false;
    } else if (is_valid_key(p)) {
      ++keys;
    } else {
      // Empty pieces end here as well, so "", "Control+" and "Control++KeyA" are all refused.
      return false;
    }
  }
  // "Control+Shift" has no key and "KeyA+KeyB" has two, so both fail, while a single key without
  // modifiers passes.
  return keys == 1;
}

Status SimShell::register_shortcut(std::string_view accelerator) {
  const bool valid = shortcut_is_valid(accelerator);
  std::lock_guard lock(m_);
  record("register_shortcut " + std::string(accelerator));
  if (!valid) return fail("pintasan tidak valid");
  // A shortcut held elsewhere answers with the same error as a scripted failure.
  if (failing("register_shortcut", "") || held_elsewhere_.contains(accelerator)) {
    return fail("pintasan dipakai aplikasi lain");
  }
  shortcuts_.emplace_back(accelerator);
  return {};
}

Status SimShell::unregister_all_shortcuts() {
  std::lock_guard lock(m_);
  record("unregister_all_shortcuts");
  // On failure the registered shortcuts stay in place.
  if (failing("unregister_all_shortcuts", "")) return fail("pintasan gagal dilepas");
  shortcuts_.clear();
  return {};
}

// --- the small facilities ---

Result<bool> SimShell::claim_single_instance(const std::vector<std::string>& args) {
  std::lock_guard lock(m_);
  record("claim_single_instance");
  if (failing("claim_single_instance", "")) return fail("satu instans tidak bisa dipastikan");
  // Not being the first instance is a successful answer of false, and the arguments are kept for
  // handed_over(). A scripted failure returns earlier and hands nothing over.
  if (!primary_) handed_over_.push_back(args);
  return primary_;
}

void SimShell::stop_taking_hand_overs() {
  std::lock_guard lock(m_);
  taking_hand_overs_ = false;
}

Status SimShell::register_link_scheme(std::string_view scheme) {
  std::lock_guard lock(m_);
  record("register_link_scheme " + std::string(scheme));
  if (failing("register_link_scheme", "")) return fail("skema tautan gagal didaftarkan");
  schemes_.emplace_back(scheme);
  return {};
}

std::vector<std::string> SimShell::start_links() {
  std::lock_guard lock(m_);
  return start_links_;
}

void SimShell::offer_link_args(const std::vector<std::string>& args) {
  std::function<void(std::string_view)> handler;
  std::string payload;
  {
    std::lock_guard lock(m_);
    record("offer_link_args");
    // Only a start with exactly the program and one argument counts as a link; other starts are
    // recorded and then ignored.
    if (args.size() != 2) return;
    const std::string& arg = args[1];
    const auto colon = arg.find(':');
    // Without a colon, or with nothing before it, there is no scheme to compare.
    if (colon == std::string::npos || colon == 0) return;
    std::string scheme = arg.substr(0, colon);
    // Only the copy used for the comparison is lowered, so a registered scheme must be in lower
    // case to match. With "foo" registered, "Foo:Bar" matches and the handler gets ["Foo:Bar"]
    // unchanged. The unsigned char parameter keeps tolower defined for bytes above 127.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) return;
    payload = nlohmann::json::array({arg}).dump();
    handler = handlers_.links;
  }
  if (handler) handler(payload);
}

Status SimShell::enable_autostart() {
  std::lock_guard lock(m_);
  record("enable_autostart");
  // Counts attempts, so a write that then fails is included while the stored state stays as it
  // was.
  ++autostart_writes_;
  if (failing("enable_autostart", "")) return fail("entri mulai otomatis gagal ditulis");
  autostart_ = true;
  return {};
}

Status SimShell::disable_autostart() {
  std::lock_guard lock(m_);
  record("disable_autostart");
  ++autostart_writes_;
  if (failing("disable_autostart", "")) return fail("entri mulai otomatis gagal dihapus");
  autostart_ = false;
  return {};
}

Result<bool> SimShell::autostart_enabled() {
  std::lock_guard lock(m_);
  // A state that was never set reads as off here; autostart_state() lets a test tell the two
  // apart.
  return autostart_.value_or(false);
}

Status SimShell::show_notification(const Notification& n) {
  std::lock_guard lock(m_);
  record("show_notification");
  if (failing("show_notification", "")) return fail("notifikasi gagal ditampilkan");
  notifications_.push_back(n);
  return {};
}

// Has two separate failures. "show_notification" makes the call itself fail and on_shown is not
// called; "display_notification" lets the call succeed but reports false, and the notification is
// not listed as shown.
Status SimShell::show_notification_reported(const Notification& n, std::function<void(bool shown)> on_shown) {
  bool displayed = true;
  {
    std::lock_guard lock(m_);
    record("show_notification");
    if (failing("show_notification", "")) return fail("notifikasi gagal ditampilkan");
    displayed = !failing("display_notification", "");
    if (displayed) notifications_.push_back(n);
  }
  // Called before this method returns, with the lock released so that the callback may use the
  // shell.
  if (on_shown) on_shown(displayed);
  return {};
}

void SimShell::close_notification(std::int32_t id) {
  std::lock_guard lock(m_);
  record("close_notification " + std::to_string(id));
  // An id that is not shown is no error; the call is recorded all the same.
  std::erase_if(notifications_, [id](const Notification& n) { return n.id == id; });
}

Status SimShell::write_clipboard_text(std::string_view text) {
  std::lock_guard lock(m_);
  record("write_clipboard_text");
  if (failing("write_clipboard_text", "")) return fail("clipboard tidak tersedia");
  clipboard_ = std::string(text);
  return {};
}

// --- test face: scripting ---

void SimShell::fail_call(std::string op, std::string label) {
  std::lock_guard lock(m_);
  // Operations without a window or tray are checked with an empty label, so they fail only when
  // scripted with an empty label too.
  failures_.emplace(std::move(op), std::move(label));
}

void SimShell::make_window_elsewhere_after_next_check(WindowOptions options) {
  std::lock_guard lock(m_);
  // Only one window can be pending; a second call replaces the first.
  made_elsewhere_ = std::move(options);
}

void SimShell::clear_failures() {
  std::lock_guard lock(m_);
  failures_.clear();
}

void SimShell::hold_shortcut_elsewhere(std::string accelerator) {
  std::lock_guard lock(m_);
  held_elsewhere_.insert(std::move(accelerator));
}

void SimShell::set_primary_instance(bool primary) {
  std::lock_guard lock(m_);
  primary_ = primary;
}

void SimShell::set_start_links(std::vector<std::string> links) {
  std::lock_guard lock(m_);
  start_links_ = std::move(links);
}

void SimShell::set_system_theme(Tema t) {
  std::lock_guard lock(m_);
  system_theme_ = t;
  // Windows that already exist change at once, and add_window gives the new theme to later ones.
  // No event is sent.
  for (auto& [label, w] : windows_) w.theme = t;
}

void SimShell::set_primary_monitor(std::optional<Monitor> m) {
  std::lock_guard lock(m_);
  monitor_ = m;
}

void SimShell::set_backdrop_supported(bool on) {
  std::lock_guard lock(m_);
  backdrop_supported_ = on;
}

// --- test face: driving ---

std::shared_ptr<SimShell::CallBox> SimShell::call(std::string label, std::string name, std::string args_json,
                                                 std::string origin) {
  // The box is shared with the responder, so a reply that comes after call() has returned, or from
  // another thread, still has a place to go. The test can wait on the box for it.
  auto box = std::make_shared<CallBox>();
  std::function<void(CommandCall)> handler;
  {
    std::lock_guard lock(m_);
    handler = handlers_.command;
  }
  CommandCall c{std::move(label), std::move(name), std::move(args_json),
                Responder([box](Responder::Reply r) { box->set(std::move(r)); }), std::move(origin)};
  if (handler) {
    handler(std::move(c));
  } else {
    // The text has its own quotes because the reply is a JSON string. Rejecting here means a test
    // without a handler gets an answer instead of waiting out its bound.
    c.responder.reject("\"tidak ada penangan perintah\"");
  }
  return box;
}

void SimShell::fire_window_event(const WindowEvent& e) {
  std::function<void(const WindowEvent&)> handler;
  {
    std::lock_guard lock(m_);
    handler = handlers_.window_event;
  }
  // Only the handler is told; the stored window does not change, so a test that needs a matching
  // state sets it separately.
  if (handler) handler(e);
}

void SimShell::click_tray(const TrayEvent& e) {
  std::function<void(const TrayEvent&)> handler;
  {
    std::lock_guard lock(m_);
    handler = handlers_.tray_icon;
  }
  if (handler) handler(e);
}

void SimShell::choose_menu(std::string_view item_id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(m_);
    handler = handlers_.tray_menu;
  }
  if (handler) handler(item_id);
}

void SimShell::press_shortcut(std::string_view accelerator, KeyState state) {
  std::function<void(std::string_view, KeyState)> handler;
  {
    std::lock_guard lock(m_);
    handler = handlers_.shortcut;
  }
  if (handler) handler(accelerator, state);
}

bool SimShell::second_start(std::vector<std::string> args, std::string cwd) {
  std::function<void(std::vector<std::string>, std::string)> handler;
  {
    std::lock_guard lock(m_);
    // False means this instance no longer takes hand-overs. Before that the answer is true even
    // when no handler is set.
    if (!taking_hand_overs_) return false;
    handler = handlers_.second_instance;
  }
  if (handler) handler(std::move(args), std::move(cwd));
  return true;
}

void SimShell::deliver_links(std::string_view links_json) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(m_);
    handler = handlers_.links;
  }
  if (handler) handler(links_json);
}

void SimShell::click_notification(std::optional<std::int32_t> id) {
  std::function<void(std::optional<std::int32_t>)> handler;
  {
    std::lock_guard lock(m_);
    handler = handlers_.notification_click;
  }
  if (handler) handler(id);
}

// Drains the queue on the calling thread, including functions that the running ones post, so one
// that always posts itself again would never let it end. Unlike run(), it does not look at the
// exit code or change the UI thread.
void SimShell::run_posted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    // Called without the lock so that the function can post more work.
    fn();
  }
}

// --- test face: reading back ---

std::vector<std::string> SimShell::calls() const {
  std::lock_guard lock(m_);
  return calls_;
}

void SimShell::clear_calls() {
  std::lock_guard lock(m_);
  calls_.clear();
}

std::optional<SimShell::SimWindow> SimShell::window(std::string_view label) const {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy, so it shows the window as it was at this moment and does not follow later changes.
  return it->second;
}

std::vector<SimShell::SentEvent> SimShell::events() const {
  std::lock_guard lock(m_);
  return events_;
}

std::vector<std::string> SimShell::payloads(std::string_view event) const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    // Collects across all labels, in the order the events were sent.
    if (e.event == event) out.push_back(e.payload);
  }
  return out;
}

void SimShell::clear_events() {
  std::lock_guard lock(m_);
  events_.clear();
}

std::optional<TraySpec> SimShell::tray_state(std::string_view id) const {
  std::lock_guard lock(m_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> SimShell::registered_shortcuts() const {
  std::lock_guard lock(m_);
  return shortcuts_;
}

std::vector<Notification> SimShell::shown_notifications() const {
  std::lock_guard lock(m_);
  return notifications_;
}

std::optional<bool> SimShell::autostart_state() const {
  std::lock_guard lock(m_);
  return autostart_;
}

int SimShell::autostart_writes() const {
  std::lock_guard lock(m_);
  return autostart_writes_;
}

std::optional<std::string> SimShell::clipboard_text() const {
  std::lock_guard lock(m_);
  return clipboard_;
}

std::vector<Component> SimShell::initialised() const {
  std::lock_guard lock(m_);
  return components_;
}

std::vector<std::string> SimShell::registered_schemes() const {
  std::lock_guard lock(m_);
  return schemes_;
}

std::vector<std::vector<std::string>> SimShell::handed_over() const {
  std::lock_guard lock(m_);
  // Holds the arguments from claims made while not primary; starts simulated with second_start go
  // to the handler and are not listed here.
  return handed_over_;
}

std::optional<int> SimShell::exit_code() const {
  std::lock_guard lock(m_);
  return exit_code_;
}

}  // namespace talvoro::platform
