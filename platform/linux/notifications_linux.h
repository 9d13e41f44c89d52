// Desktop notifications over the session bus (org.freedesktop.Notifications).
// Shows them from a worker thread of its own, so a slow or missing
// notification server never holds up the caller or the UI thread; a click
// (the "default" action) comes back on the main loop with the id. A server
// that hangs holds each notice up for a few seconds, not for the bus's 25 s
// twice over: what it can show is asked once.
//
// Every call is addressed to the server's well-known name, so the bus hands
// it to whichever server owns the name at that moment (or starts one): a
// server that was just replaced is never called in place of the new one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/api/shell.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace talvoro::platform {

class NotificationsLinux final : public Notifications {
 public:
  using ClickHandler = std::function<void(std::optional<std::int32_t> id)>;
  NotificationsLinux(std::string app_name, std::string desktop_entry, ClickHandler on_click);
  ~NotificationsLinux() override;
  NotificationsLinux(const NotificationsLinux&) = delete;
  NotificationsLinux& operator=(const NotificationsLinux&) = delete;

  Status init();
  Status show_notification(const Notification& n) override;
  // `on_shown` runs on the worker thread once the server answered, unless
  // the end came first.
  Status show_notification_reported(const Notification& n, std::function<void(bool shown)> on_shown) override;
  // Handed to the worker behind the shows before it.
  void close_notification(std::int32_t id) override;
  // Waits until every notification handed over so far was given to the server (tests).
  void flush();
  // The end, at once whatever the server does: a call still waiting for the
  // server is given up, and the notices still shown are taken down (a click
  // on one left over would reach nobody). What was still queued is dropped:
  // the update notice, never reported shown, stays due for a later run; the
  // minutes and a failed upload are in the lists at the next start; the other
  // notices were about the recording just finished. No `on_shown` is called from here on. Any
  // thread; a second call does nothing, and the destructor calls it too.
  void shut_down();

  // Where a click on a notification goes: shared with the notifications the
  // server still shows, so a click after this object is gone goes nowhere.
  struct ClickSink {
    std::mutex m;
    ClickHandler handler;
    void click(std::optional<std::int32_t> id);
  };

  // A notification a server still shows: the server (its unique name on the
  // bus), the number it gave it and the id the program showed it with. A
  // server that replaced another numbers its notifications afresh, so only
  // the pair names one.
  struct Shown {
    std::string owner;
    std::uint32_t server_id = 0;
    std::optional<std::int32_t> id;
  };

  // The notification server as this program knows it: what it reads and the
  // notifications it still shows, shared with the callbacks of the bus.
  struct Server {
    std::mutex m;
    std::optional<bool> body_markup;
    std::string markup_owner;  // the server `body_markup` was read of
    std::vector<Shown> open;
    std::string owner;  // the last owner of the name the watch told of
    void add(Shown shown);
    // Takes that one off the list, if it was there.
    std::optional<Shown> forget(std::string_view owner, std::uint32_t server_id);
    void server_there(std::string owner);
    // The server went away: forgets what it read and what it showed.
    void server_gone();
  };

 private:
  void worker_loop();
  bool ending();
  struct Pending {
    Notification note;
    std::function<void(bool shown)> on_shown;
    std::optional<std::int32_t> close_id;  // set: close those shown with it instead
  };
  bool show_now(const Notification& n);
  std::optional<bool> server_reads_markup();
  std::string server_owner();
  void close_now(std::int32_t id);
  void close_all_shown();

  std::string app_name_;
  std::string desktop_entry_;
  std::shared_ptr<ClickSink> sink_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Pending> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  bool started_ = false;
  std::shared_ptr<Server> server_;
  GDBusConnection* bus_ = nullptr;  // the session bus; null without one
  GCancellable* cancel_ = nullptr;  // cancelled at the end: the calls still waiting give up
  bool shut_down_ = false;
  unsigned watch_id_ = 0;
  unsigned action_signal_ = 0;
  unsigned closed_signal_ = 0;
  std::thread worker_;
};

namespace notification_detail {
// The body as the server shows it: markup-escaped when the server reads markup.
std::string body_text(std::string_view body, bool server_reads_markup);
}  // namespace notification_detail

}  // namespace talvoro::platform
