/*
 * Keeps one online flag that requests and a background probe both report to. Going offline wakes
 * the monitor, which asks the health address at intervals until an answer sets the flag again; a
 * change is announced once, and repeated reports of the same state do nothing.
 */
#include "core/src/account/connectivity.h"

namespace talvoro {

void Connectivity::set_net_online(bool online) {
  {
    // The announcement goes out in the order the flag changed, or the windows
    // could be left showing the opposite of the flag.
    std::lock_guard lock(change_m_);
    const bool was = online_.exchange(online);
    if (was == online) return;
    events_.emit_all("net:changed", online ? R"({"online":true})" : R"({"online":false})");
  }
  if (online) {
    // Runs after the lock is released, so a hook may report a state itself without waiting on
    // change_m_.
    for (const auto& hook : turned_on_hooks_) hook();
  } else {
    monitor_wakeup_.notify();
  }
}

http::ClientConfig health_client_config() {
  http::ClientConfig c;
  c.user_agent.reset();
  c.request_timeout = std::chrono::seconds(10);
  c.connect_timeout.reset();
  return c;
}

rt::Task<void> connectivity_monitor(Connectivity& net, rt::Runtime& runtime, std::string base_url) {
  auto client = http::Client::create(runtime, health_client_config());
  if (!client.ok()) co_return;
  const std::string url = base_url + "/api/health";
  for (;;) {
    if (net.online()) {
      co_await net.monitor_wakeup().wait();
      continue;
    }
    // Sleeps first, so the first probe comes one interval after the monitor sees the flag off.
    co_await runtime.sleep_for(kHealthCheckInterval);
    http::Request probe;
    probe.url = url;
    auto answer = co_await (*client)->send(std::move(probe));
    if (answer.ok()) net.set_net_online(true);  // any status counts as an answer
  }
}

rt::Task<AppResult<JsonReply>> send_tracking_online(BackendSession& session, Connectivity& net, std::string path,
                                                    Json body, std::function<void()> session_expired) {
  auto result = co_await send_authorized(session, ApiMethod::patch, std::move(path), std::move(body));
  if (result.ok()) {
    net.set_net_online(true);
  } else if (result.error().code == AppErrorCode::offline) {
    net.set_net_online(false);
  } else if (result.error().code == AppErrorCode::unauthorized) {
    if (session_expired) session_expired();
  } else {
    // Any other error still counts as having reached the backend.
    net.set_net_online(true);
  }
  co_return result;
}

}  // namespace talvoro
