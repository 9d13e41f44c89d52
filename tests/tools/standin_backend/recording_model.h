// The stand-in's recording endpoints: the meeting a recording creates and its live session:
// POST /api/desktop/v1/meetings, POST /api/desktop/v1/live/sessions and, per
// session, POST /api/desktop/v1/live/sessions/{id}/close and /heartbeat (other
// actions of a session can be added with `on_session_action`). Requests need
// a token that the account module accepts (with the echoed X-Talvoro-Token).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/base/json.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro::standin {

struct StoredMeeting {
  std::string id;
  std::string user_id;
  std::string title;
  std::optional<std::string> platform;
};

struct StoredLiveSession {
  std::string id;
  std::string meeting_id;
  std::optional<std::uint64_t> recorded_seconds;  // as the request gave it
  bool closed = false;
  std::optional<std::uint64_t> seconds_streamed;
  std::size_t heartbeats = 0;  // while open
};

class RecordingModel {
 public:
  explicit RecordingModel(AuthModel& auth) : auth_(auth) {}
  void install(StandinBackend& server);

  // What a new live session's reply carries.
  void set_ws_url(std::string url);
  void set_live_budget(std::optional<std::uint64_t> seconds);
  // The next `n` close requests fail with a 500, whatever session they name.
  void fail_next_closes(int n);
  // POST {sessions}/{id}/{action} of a signed-in user, for an action other
  // than close and heartbeat; `id` is the session's as the path names it.
  using SessionAction = std::function<Reply(const std::string& id, const Request& r)>;
  void on_session_action(std::string action, SessionAction handler);

  std::vector<StoredMeeting> meetings() const;
  std::vector<StoredLiveSession> live_sessions() const;
  std::optional<StoredLiveSession> live_session(const std::string& id) const;

 private:
  std::optional<std::string> user_of(const Request& r) const;
  Reply create_meeting(const Request& r);
  Reply create_live_session(const Request& r);
  Reply session_action(const Request& r);
  Reply close_live_session(const std::string& id, const Request& r);
  Reply heartbeat(const std::string& id);

  AuthModel& auth_;
  mutable std::mutex m_;
  std::vector<StoredMeeting> meetings_;
  std::map<std::string, StoredLiveSession> sessions_;
  std::string ws_url_ = "wss://stt-rt.soniox.com/transcribe-websocket";
  std::optional<std::uint64_t> live_budget_ = 3600;
  std::uint64_t counter_ = 0;
  int failing_closes_ = 0;
  std::map<std::string, SessionAction> actions_;
};

}  // namespace talvoro::standin
