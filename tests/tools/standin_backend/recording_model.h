// The stand-in's recording endpoints: the meeting a recording creates and its live session:
// POST /api/desktop/v1/meetings, POST /api/desktop/v1/live/sessions,
// POST /api/desktop/v1/live/sessions/{id}/close and /keys, and
// POST /api/desktop/v1/telemetry (accepted and logged). Requests need a token that
// the account module accepts (with the echoed X-Talvoro-Token).
#pragma once

#include <cstdint>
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
  bool closed = false;
  std::optional<std::uint64_t> seconds_streamed;
  std::uint32_t keys_issued = 0;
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

  std::vector<StoredMeeting> meetings() const;
  std::vector<StoredLiveSession> live_sessions() const;
  std::optional<StoredLiveSession> live_session(const std::string& id) const;

 private:
  std::optional<std::string> user_of(const Request& r) const;
  Reply create_meeting(const Request& r);
  Reply create_live_session(const Request& r);
  Reply close_live_session(const Request& r);
  Reply issue_keys(const std::string& id, const Request& r);

  static constexpr std::uint32_t kMaxKeys = 20;

  AuthModel& auth_;
  mutable std::mutex m_;
  std::vector<StoredMeeting> meetings_;
  std::map<std::string, StoredLiveSession> sessions_;
  std::string ws_url_ = "wss://stt-rt.soniox.com/transcribe-websocket";
  std::optional<std::uint64_t> live_budget_ = 3600;
  std::uint64_t counter_ = 0;
  int failing_closes_ = 0;
};

}  // namespace talvoro::standin
