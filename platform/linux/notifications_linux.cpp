#include "platform/linux/notifications_linux.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/src/base/unicode.h"

namespace talvoro::platform {

namespace notification_detail {
std::string body_text(std::string_view body, bool server_reads_markup) {
  if (!server_reads_markup) return std::string(body);
  gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}
}  // namespace notification_detail

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";

// How long a call waits for a server that owns the name: one that works
// answers in milliseconds, and one that hangs must not hold each notice for
// the bus's 25 s. A server started on demand gets the bus's own time to come up.
constexpr int kAnswerMs = 5000;
int answer_timeout_ms(const std::string& owner) { return owner.empty() ? -1 : kAnswerMs; }

// Longer than any notice of the program's own with a meeting title of its
// greatest length: only text from outside without a bound is cut.
constexpr std::size_t kTitleChars = 256;
constexpr std::size_t kBodyChars = 1024;

// The text as it can go to the server: UTF-8 (the bus takes no other; what is
// not is read with U+FFFD), without zero bytes, which would end it early as a
// C string, and of at most `max_chars` characters.
std::string notice_text(std::string_view text, std::size_t max_chars) {
  std::string out(text);
  std::erase(out, '\0');
  return unicode::cut_graphemes(out, max_chars);
}

// What the bus callbacks share with this object, which may be gone when the
// last of them runs.
struct BusRefs {
  std::shared_ptr<NotificationsLinux::Server> server;
  std::shared_ptr<NotificationsLinux::ClickSink> sink;
};

void free_bus_refs(gpointer data) { delete static_cast<BusRefs*>(data); }

// The answer to a call and who gave it.
struct Answer {
  bool ok = false;           // the server answered without an error
  GVariant* body = nullptr;  // owned; null when it failed or answered nothing
  std::string sender;
};

// A call to `destination`, the server's name (the bus hands it to the
// name's owner of the moment, or starts one) or one server's unique name.
Answer call_server(GDBusConnection* bus, GCancellable* cancel, const char* destination, const char* method,
                   GVariant* params, bool auto_start, int timeout_ms) {
  GDBusMessage* call = g_dbus_message_new_method_call(destination, kServerPath, kServerInterface, method);
  g_dbus_message_set_body(call, params);
  if (!auto_start) g_dbus_message_set_flags(call, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  GDBusMessage* reply =
      g_dbus_connection_send_message_with_reply_sync(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeout_ms, nullptr,
                                                     cancel, nullptr);
  g_object_unref(call);
  Answer answer;
  if (reply == nullptr) return answer;
  if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    answer.ok = true;
    if (GVariant* body = g_dbus_message_get_body(reply)) answer.body = g_variant_ref(body);
    if (const gchar* sender = g_dbus_message_get_sender(reply)) answer.sender = sender;
  }
  g_object_unref(reply);
  return answer;
}

// Asks the server that shows it to take one notification down, without
// waiting for it.
void close_on_server(GDBusConnection* bus, const NotificationsLinux::Shown& shown) {
  g_dbus_connection_call(bus, shown.owner.c_str(), kServerPath, kServerInterface, "CloseNotification",
                         g_variant_new("(u)", shown.server_id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                         nullptr, nullptr);
}

void on_action_invoked(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  if (sender == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 server_id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &server_id, &action);
  if (g_strcmp0(action, "default") != 0) return;
  const auto* refs = static_cast<BusRefs*>(data);
  // Only the notifications this object showed, and each one once.
  const auto shown = refs->server->forget(sender, server_id);
  if (!shown) return;
  refs->sink->click(shown->id);
  close_on_server(bus, *shown);
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
  if (sender == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 server_id = 0;
  guint32 reason = 0;
  g_variant_get(parameters, "(uu)", &server_id, &reason);
  (void)static_cast<BusRefs*>(data)->server->forget(sender, server_id);
}

using ServerRef = std::shared_ptr<NotificationsLinux::Server>;

void free_server_ref(gpointer data) { delete static_cast<ServerRef*>(data); }

// A server that goes away closes nothing: what it showed is dropped here.
void on_server_gone(GDBusConnection*, const gchar*, gpointer data) { (*static_cast<ServerRef*>(data))->server_gone(); }

void on_server_there(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  (*static_cast<ServerRef*>(data))->server_there(owner != nullptr ? owner : "");
}

}  // namespace

void NotificationsLinux::Server::add(Shown shown) {
  std::lock_guard lock(m);
  open.push_back(std::move(shown));
}

std::optional<NotificationsLinux::Shown> NotificationsLinux::Server::forget(std::string_view owner_name,
                                                                            std::uint32_t server_id) {
  std::lock_guard lock(m);
  const auto it = std::find_if(open.begin(), open.end(),
                               [&](const Shown& s) { return s.server_id == server_id && s.owner == owner_name; });
  if (it == open.end()) return std::nullopt;
  Shown shown = std::move(*it);
  open.erase(it);
  return shown;
}

void NotificationsLinux::Server::server_there(std::string new_owner) {
  std::lock_guard lock(m);
  owner = std::move(new_owner);
}

void NotificationsLinux::Server::server_gone() {
  std::lock_guard lock(m);
  // The watch may tell of it after a show that reached the next server
  // already: what that one shows stays.
  std::erase_if(open, [&](const Shown& s) { return s.owner == owner; });
  owner.clear();
  body_markup.reset();
  markup_owner.clear();
}

void NotificationsLinux::ClickSink::click(std::optional<std::int32_t> id) {
  ClickHandler h;
  {
    std::lock_guard lock(m);
    h = handler;
  }
  if (h) h(id);
}

NotificationsLinux::NotificationsLinux(std::string app_name, std::string desktop_entry, ClickHandler on_click)
    : app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)),
      sink_(std::make_shared<ClickSink>()),
      server_(std::make_shared<Server>()),
      cancel_(g_cancellable_new()) {
  sink_->handler = std::move(on_click);
}

NotificationsLinux::~NotificationsLinux() {
  shut_down();
  if (bus_ != nullptr) g_object_unref(bus_);
  g_object_unref(cancel_);
}

void NotificationsLinux::shut_down() {
  {
    std::lock_guard lock(m_);
    if (shut_down_) return;
    shut_down_ = true;
    stopping_ = true;
  }
  g_cancellable_cancel(cancel_);
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  close_all_shown();
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  watch_id_ = 0;
  if (bus_ != nullptr) {
    if (action_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, action_signal_);
    if (closed_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, closed_signal_);
  }
  action_signal_ = closed_signal_ = 0;
  {
    std::lock_guard lock(sink_->m);
    sink_->handler = nullptr;
  }
}

Status NotificationsLinux::init() {
  std::lock_guard lock(m_);
  if (shut_down_) return fail("notifikasi sudah berhenti");
  if (started_) return {};
  started_ = true;
  // Without a bus every show fails, as with no server.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The callbacks run on the main context of the thread that starts this,
  // the UI thread's.
  watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_server_there,
                               on_server_gone, new ServerRef(server_), free_server_ref);
  if (bus_ != nullptr) {
    // The bus passes on only what the name's owner of the moment sends.
    action_signal_ = g_dbus_connection_signal_subscribe(bus_, kServerName, kServerInterface, "ActionInvoked",
                                                        kServerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        on_action_invoked, new BusRefs{server_, sink_}, free_bus_refs);
    closed_signal_ = g_dbus_connection_signal_subscribe(bus_, kServerName, kServerInterface, "NotificationClosed",
                                                        kServerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        on_notification_closed, new BusRefs{server_, sink_},
                                                        free_bus_refs);
  }
  worker_ = std::thread([this] { worker_loop(); });
  return {};
}

Status NotificationsLinux::show_notification(const Notification& n) { return show_notification_reported(n, nullptr); }

Status NotificationsLinux::show_notification_reported(const Notification& n, std::function<void(bool shown)> on_shown) {
  {
    std::lock_guard lock(m_);
    if (!started_) return fail("notifikasi belum dimulai");
    if (stopping_) return fail("notifikasi sudah berhenti");
    queue_.push_back(Pending{n, std::move(on_shown), std::nullopt});
  }
  cv_.notify_all();
  return {};
}

void NotificationsLinux::close_notification(std::int32_t id) {
  {
    std::lock_guard lock(m_);
    if (!started_ || stopping_) return;
    queue_.push_back(Pending{{}, nullptr, id});
  }
  cv_.notify_all();
}

void NotificationsLinux::flush() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return (queue_.empty() && !busy_) || stopping_; });
}

bool NotificationsLinux::ending() {
  std::lock_guard lock(m_);
  return stopping_;
}

void NotificationsLinux::worker_loop() {
  for (;;) {
    Pending n;
    {
      std::unique_lock lock(m_);
      busy_ = false;
      cv_.notify_all();
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      n = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    if (n.close_id) {
      close_now(*n.close_id);
      continue;
    }
    const bool shown = show_now(n.note);
    // What the callers' reports reach may be gone once the end has begun.
    if (n.on_shown && !ending()) n.on_shown(shown);
  }
}

std::string NotificationsLinux::server_owner() {
  std::lock_guard lock(server_->m);
  return server_->owner;
}

std::optional<bool> NotificationsLinux::server_reads_markup() {
  std::string owner;
  {
    std::lock_guard lock(server_->m);
    // What another server read says nothing of this one.
    if (server_->body_markup && (server_->owner.empty() || server_->markup_owner == server_->owner)) {
      return server_->body_markup;
    }
    owner = server_->owner;
  }
  const Answer answer =
      call_server(bus_, cancel_, kServerName, "GetCapabilities", nullptr, true, answer_timeout_ms(owner));
  if (answer.body == nullptr) {
    // No server yet: the next notice asks again. A server that owns the name
    // but did not answer is not asked again, or every notice would wait for
    // it twice; it is given plain text.
    if (owner.empty()) return std::nullopt;
    std::lock_guard lock(server_->m);
    server_->body_markup = false;
    server_->markup_owner = owner;
    return false;
  }
  bool reads_markup = false;
  if (g_variant_is_of_type(answer.body, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* caps = nullptr;
    g_variant_get(answer.body, "(as)", &caps);
    const gchar* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap)) {
      if (g_strcmp0(cap, "body-markup") == 0) reads_markup = true;
    }
    g_variant_iter_free(caps);
  }
  g_variant_unref(answer.body);
  std::lock_guard lock(server_->m);
  server_->body_markup = reads_markup;
  server_->markup_owner = answer.sender.empty() ? owner : answer.sender;
  return reads_markup;
}

bool NotificationsLinux::show_now(const Notification& n) {
  if (bus_ == nullptr) return false;
  const auto markup = server_reads_markup();
  if (ending()) return false;
  const std::string title = notice_text(n.title, kTitleChars);
  const std::string body = notification_detail::body_text(notice_text(n.body, kBodyChars), markup.value_or(false));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // A click on the notification itself; the label is for servers that show a button.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Buka");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!desktop_entry_.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
  }
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
  // Replaces nothing, no icon, the server's own time on screen.
  const Answer answer = call_server(
      bus_, cancel_, kServerName, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
      true, answer_timeout_ms(server_owner()));
  if (answer.body == nullptr) return false;
  guint32 server_id = 0;
  if (g_variant_is_of_type(answer.body, G_VARIANT_TYPE("(u)"))) g_variant_get(answer.body, "(u)", &server_id);
  g_variant_unref(answer.body);
  if (server_id == 0 || answer.sender.empty()) return false;
  server_->add(Shown{answer.sender, server_id, n.id});
  return true;
}

void NotificationsLinux::close_all_shown() {
  std::vector<Shown> shown;
  {
    std::lock_guard lock(server_->m);
    shown = std::exchange(server_->open, {});
  }
  if (shown.empty() || bus_ == nullptr) return;
  // Not waited for: a server that does not answer must not hold up the end.
  for (const Shown& s : shown) close_on_server(bus_, s);
  (void)g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void NotificationsLinux::close_now(std::int32_t id) {
  if (bus_ == nullptr) return;
  std::vector<Shown> matching;
  {
    std::lock_guard lock(server_->m);
    for (const Shown& s : server_->open) {
      if (s.id == id) matching.push_back(s);
    }
  }
  for (const Shown& s : matching) {
    const Answer answer =
        call_server(bus_, cancel_, s.owner.c_str(), "CloseNotification", g_variant_new("(u)", s.server_id), false,
                    kAnswerMs);
    // Taken off the list once the server took it down, whether or not its
    // "closed" signal comes.
    if (answer.body != nullptr) g_variant_unref(answer.body);
    if (answer.ok) (void)server_->forget(s.owner, s.server_id);
  }
}

}  // namespace talvoro::platform
