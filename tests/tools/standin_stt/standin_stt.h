// The handle of the stand-in speech-to-text provider (server.js): starts it
// as a child process on 127.0.0.1 with the test certificate, scripts its
// connections and reads back what each connection received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/src/base/json.h"

namespace talvoro::standin {

class StandinStt {
 public:
  // Throws std::runtime_error when the server does not come up.
  StandinStt();
  ~StandinStt();
  StandinStt(const StandinStt&) = delete;
  StandinStt& operator=(const StandinStt&) = delete;

  std::uint16_t port() const { return port_; }
  // "wss://localhost:{port}{path}"
  std::string url(std::string_view path = "/transcribe-websocket") const;

  // Only these keys are accepted in "Authorization: Bearer {key}" (empty: any).
  void accept_keys(const std::vector<std::string>& keys);
  // How the n-th upgrade (from 1) is answered; see server.js.
  void plan(int n, Json plan);
  // How the first upgrade whose "Authorization" contains `match` is answered.
  void plan_for_key(const std::string& match, Json plan);

  // One object per upgrade so far: n, path, authorization, upgraded, config,
  // frames (byte sizes), text_frames, bytes, pongs, pings (how many it
  // answered), end_received, closed, violations.
  Json connections();
  // Polls `connections()` until `done` holds; false after `bound`.
  bool wait_until(const std::function<bool(const Json& connections)>& done,
                  std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

 private:
  void stop();
  void send(const Json& command);
  void read_events();

  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::uint16_t port_ = 0;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Json> reports_;
  std::uint64_t next_id_ = 0;
  bool ready_ = false;
  bool gone_ = false;
};

}  // namespace talvoro::standin
