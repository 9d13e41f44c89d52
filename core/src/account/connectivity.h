// The online flag: whether the backend answered at the last attempt. Callers
// that talk to the backend set it from their outcome; while it is off, the
// connectivity monitor asks GET /api/health every 20 s until any answer comes.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/base/app_error.h"
#include "core/src/base/events.h"
#include "core/src/http/http_client.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"
#include "core/src/account/session.h"

namespace talvoro {

inline constexpr rt::Duration kHealthCheckInterval = std::chrono::seconds(20);

class Connectivity {
 public:
  explicit Connectivity(EventSink& events) : events_(events) {}

  // What `net_online` answers; starts as on.
  bool online() const { return online_.load(); }
  // Sets the flag; only a change sends "net:changed" {"online": value}.
  // Turning on runs the on-hooks (upload wake-up, update check); turning off
  // wakes the monitor.
  void set_net_online(bool online);

  // Registered by setup before any task runs; called on the setter's thread.
  void on_turned_on(std::function<void()> hook) { turned_on_hooks_.push_back(std::move(hook)); }

  rt::Notify& monitor_wakeup() { return monitor_wakeup_; }

 private:
  EventSink& events_;
  std::atomic<bool> online_{true};
  std::mutex change_m_;  // a change and its announcement together
  rt::Notify monitor_wakeup_;
  std::vector<std::function<void()>> turned_on_hooks_;
};

// The monitor's own client: 10 s per request, no user agent.
http::ClientConfig health_client_config();

// Runs until cancelled. Ends at once when its client cannot be built.
rt::Task<void> connectivity_monitor(Connectivity& net, rt::Runtime& runtime, std::string base_url);

// send_authorized (PATCH) for the meeting edits, then the online flag from the
// outcome: offline clears it, unauthorized calls `session_expired` and leaves
// it, anything else sets it.
rt::Task<AppResult<JsonReply>> send_tracking_online(BackendSession& session, Connectivity& net, std::string path,
                                                    Json body, std::function<void()> session_expired);

}  // namespace talvoro
