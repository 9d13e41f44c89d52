#include "platform/linux/notifications_linux.h"

#include <libnotify/notify.h>

#include <algorithm>
#include <utility>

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

// The id a shown notification was given, kept on it for a later close.
constexpr const char* kIdKey = "talvoro-notification-id";

// What a shown notification carries until the server closes it.
struct Shown {
  std::shared_ptr<NotificationsLinux::ClickSink> sink;
  std::optional<std::int32_t> id;
};

void on_default_action(NotifyNotification* n, char*, gpointer data) {
  const auto* shown = static_cast<Shown*>(data);
  shown->sink->click(shown->id);
  notify_notification_close(n, nullptr);
}

void free_shown(gpointer data) { delete static_cast<Shown*>(data); }

void free_id(gpointer data) { delete static_cast<std::int32_t*>(data); }

using ServerRef = std::shared_ptr<NotificationsLinux::Server>;

void free_server_ref(gpointer data) { delete static_cast<ServerRef*>(data); }

void on_closed(NotifyNotification* n, gpointer data) {
  if ((*static_cast<ServerRef*>(data))->forget(n)) g_object_unref(n);
}

// A server that goes away closes nothing: what it showed is dropped here.
// The next server numbers its notifications afresh, and a notification kept
// from the old one would take the clicks and closes of the new one's
// notification with the same number.
void on_server_gone(GDBusConnection*, const gchar*, gpointer data) {
  for (NotifyNotification* n : (*static_cast<ServerRef*>(data))->server_gone()) g_object_unref(n);
}

void on_server_there(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  (*static_cast<ServerRef*>(data))->server_there();
}

}  // namespace

bool NotificationsLinux::Server::forget(NotifyNotification* n) {
  std::lock_guard lock(m);
  const auto it = std::find(open.begin(), open.end(), n);
  if (it == open.end()) return false;
  open.erase(it);
  return true;
}

void NotificationsLinux::Server::server_there() {
  std::lock_guard lock(m);
  seen = true;
}

std::vector<NotifyNotification*> NotificationsLinux::Server::server_gone() {
  std::lock_guard lock(m);
  // The first word of the watch can be that no server runs, after a show
  // that is starting one already.
  if (!std::exchange(seen, false)) return {};
  body_markup.reset();
  return std::exchange(open, {});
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
      server_(std::make_shared<Server>()) {
  sink_->handler = std::move(on_click);
}

NotificationsLinux::~NotificationsLinux() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  close_all_shown();
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  {
    std::lock_guard lock(sink_->m);
    sink_->handler = nullptr;
  }
}

Status NotificationsLinux::init() {
  std::lock_guard lock(m_);
  if (started_) return {};
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) return fail("notifikasi tidak bisa dimulai");
  started_ = true;
  // Its callbacks run on the default main context, as libnotify's do.
  watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_WATCHER_FLAGS_NONE,
                               on_server_there, on_server_gone, new ServerRef(server_), free_server_ref);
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
    if (n.on_shown) n.on_shown(shown);
  }
}

bool NotificationsLinux::show_now(const Notification& n) {
  std::optional<bool> markup;
  {
    std::lock_guard lock(server_->m);
    markup = server_->body_markup;
  }
  if (!markup) {
    bool reads_markup = false;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c != nullptr; c = c->next) {
      if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) reads_markup = true;
    }
    g_list_free_full(caps, g_free);
    // No answer (no server yet) is not remembered: the next one asks again.
    if (caps != nullptr) {
      markup = reads_markup;
      std::lock_guard lock(server_->m);
      server_->body_markup = reads_markup;
    }
  }
  const std::string body = notification_detail::body_text(n.body, markup.value_or(false));
  NotifyNotification* note =
      notify_notification_new(n.title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  notify_notification_set_app_name(note, app_name_.c_str());
  if (!desktop_entry_.empty()) {
    notify_notification_set_hint(note, "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
  }
  // The action's callback runs where libnotify's proxy delivers its signals:
  // the default main context, which the UI thread runs.
  if (n.id) g_object_set_data_full(G_OBJECT(note), kIdKey, new std::int32_t(*n.id), free_id);
  notify_notification_add_action(note, "default", "Buka", NOTIFY_ACTION_CALLBACK(on_default_action),
                                 new Shown{sink_, n.id}, free_shown);
  g_signal_connect_data(note, "closed", G_CALLBACK(on_closed), new ServerRef(server_),
                        [](gpointer data, GClosure*) { free_server_ref(data); }, GConnectFlags(0));
  {
    // The list's own reference: the server may go away during the show.
    std::lock_guard lock(server_->m);
    server_->open.push_back(static_cast<NotifyNotification*>(g_object_ref(note)));
  }
  const bool shown = notify_notification_show(note, nullptr);
  if (!shown && server_->forget(note)) g_object_unref(note);
  g_object_unref(note);
  return shown;
}

void NotificationsLinux::close_all_shown() {
  std::vector<NotifyNotification*> shown;
  {
    std::lock_guard lock(server_->m);
    shown = std::exchange(server_->open, {});
  }
  if (shown.empty()) return;
  // Not waited for: a server that does not answer must not hold up the end.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  for (NotifyNotification* n : shown) {
    gint server_id = 0;
    g_object_get(n, "id", &server_id, nullptr);
    if (bus != nullptr && server_id > 0) {
      g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "CloseNotification",
                             g_variant_new("(u)", static_cast<guint32>(server_id)), nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    g_object_unref(n);
  }
  if (bus != nullptr) {
    (void)g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
}

void NotificationsLinux::close_now(std::int32_t id) {
  std::vector<NotifyNotification*> matching;
  {
    std::lock_guard lock(server_->m);
    for (NotifyNotification* n : server_->open) {
      const auto* shown_id = static_cast<const std::int32_t*>(g_object_get_data(G_OBJECT(n), kIdKey));
      if (shown_id != nullptr && *shown_id == id) matching.push_back(static_cast<NotifyNotification*>(g_object_ref(n)));
    }
  }
  // The server's "closed" signal then takes each off the list.
  for (NotifyNotification* n : matching) {
    (void)notify_notification_close(n, nullptr);
    g_object_unref(n);
  }
}

}  // namespace talvoro::platform
