/*
 * Holds the meetings and live sessions that requests create, and enforces that one session at most
 * is open at a time. A meeting must exist before a session can name it, and the session then takes
 * heartbeats until close ends it for good. Session requests share one prefix route, where
 * session_action() splits the path and picks a built-in action or a handler added by the test. The
 * lists, settings and the id counter are guarded by m_, so a test may read or change them while
 * the server runs.
 */
#include "tests/tools/standin_backend/recording_model.h"

#include <cstdio>

#include "tests/tools/standin_backend/auth_model.h"

namespace talvoro::standin {
namespace {

constexpr std::string_view kSessions = "/api/desktop/v1/live/sessions";

// Puts kind in the first group and n in the last, both in zero-padded hex: n = 10 with kind
// 0x6d656574 gives "6d656574-0000-4000-8000-00000000000a". That is 36 characters plus the
// terminator, which fits the buffer.
std::string uuid_from(std::uint64_t n, std::uint32_t kind) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012llx", kind, static_cast<unsigned long long>(n));
  return buf;
}

}  // namespace

void RecordingModel::install(StandinBackend& server) {
  server.route("POST", "/api/desktop/v1/meetings", [this](const Request& r) { return create_meeting(r); });
  server.route("POST", std::string(kSessions), [this](const Request& r) { return create_live_session(r); });
  // The added slash keeps the bare sessions path out of this prefix; creating a session has its
  // own exact route.
  server.route_prefix("POST", std::string(kSessions) + "/", [this](const Request& r) { return session_action(r); });
}

void RecordingModel::set_ws_url(std::string url) {
  std::lock_guard lock(m_);
  ws_url_ = std::move(url);
}

void RecordingModel::set_live_budget(std::optional<std::uint64_t> seconds) {
  std::lock_guard lock(m_);
  // With nullopt, replies to new sessions carry no maxSessionSeconds at all.
  live_budget_ = seconds;
}

std::vector<StoredMeeting> RecordingModel::meetings() const {
  std::lock_guard lock(m_);
  return meetings_;
}

std::vector<StoredLiveSession> RecordingModel::live_sessions() const {
  std::lock_guard lock(m_);
  std::vector<StoredLiveSession> out;
  // The map sorts by id, and ids end in a padded growing counter, so sessions come out in the
  // order they were created.
  for (const auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

std::optional<StoredLiveSession> RecordingModel::live_session(const std::string& id) const {
  std::lock_guard lock(m_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> RecordingModel::user_of(const Request& r) const {
  const auto token = r.bearer();
  const auto echoed = r.header("X-Talvoro-Token");
  if (!token || !echoed || *echoed != *token || !auth_.access_token_valid(*token)) return std::nullopt;
  // Returns the token itself, not a user id; create_meeting() resolves the user from it.
  return *token;
}

Reply RecordingModel::create_meeting(const Request& r) {
  const auto token = user_of(r);
  if (!token) return Reply::error(401, "TOKEN_INVALID", "Token tidak berlaku.");
  const Json body = r.json();
  if (!body.is_object() || !body.contains("title") || !body["title"].is_string()) {
    return Reply::error(400, "INVALID_INPUT", "Judul wajib diisi.");
  }
  std::lock_guard lock(m_);
  StoredMeeting m;
  // Meetings and sessions draw on one counter, so a meeting numbered 1 may be followed by a
  // session numbered 2.
  m.id = uuid_from(++counter_, 0x6d656574);
  m.user_id = auth_.user_of_access_token(*token).value_or("");
  m.title = body["title"].get<std::string>();
  if (body.contains("platform") && body["platform"].is_string()) m.platform = body["platform"].get<std::string>();
  meetings_.push_back(m);
  return Reply::json(201, Json{{"id", m.id}, {"title", m.title}, {"status", "recording"}});
}

Reply RecordingModel::create_live_session(const Request& r) {
  if (!user_of(r)) return Reply::error(401, "TOKEN_INVALID", "Token tidak berlaku.");
  const Json body = r.json();
  if (!body.is_object() || !body.contains("meetingId") || !body["meetingId"].is_string()) {
    return Reply::error(400, "INVALID_INPUT", "meetingId wajib diisi.");
  }
  const auto meeting_id = body["meetingId"].get<std::string>();
  std::lock_guard lock(m_);
  bool known = false;
  for (const auto& m : meetings_) known = known || m.id == meeting_id;
  if (!known) return Reply::error(404, "NOT_FOUND", "Rapat tidak ditemukan.");
  // Any open session blocks a new one, whichever meeting or user it belongs to, until it is
  // closed.
  for (const auto& [id, s] : sessions_) {
    if (!s.closed) return Reply::error(409, "LIVE_SESSION_ACTIVE", "Sesi live lain masih aktif.");
  }
  StoredLiveSession s;
  s.id = uuid_from(++counter_, 0x6c697665);
  s.meeting_id = meeting_id;
  // A negative, fractional or non-numeric value is ignored and the field stays empty; the session
  // is still created.
  if (body.contains("recordedSeconds") && body["recordedSeconds"].is_number_unsigned())
    s.recorded_seconds = body["recordedSeconds"].get<std::uint64_t>();
  sessions_[s.id] = s;
  Json keys = Json::array();
  // One key per channel, such as "kunci-mic-{session id}". The number of channels here must agree
  // with keysIssued below.
  for (const char* ch : {"mic", "peserta"}) keys.push_back({{"channel", ch}, {"key", std::string("kunci-") + ch + "-" + s.id}});
  Json reply{{"sessionId", s.id},     {"provider", "soniox"}, {"wsUrl", ws_url_}, {"model", "stt-rt-v6"},
             {"keysIssued", 2},       {"maxKeysPerSession", 20}, {"keys", keys}, {"quotaMultiplier", 1.5}};
  if (live_budget_) reply["maxSessionSeconds"] = *live_budget_;
  return Reply::json(201, reply);
}

void RecordingModel::fail_next_closes(int n) {
  std::lock_guard lock(m_);
  // Replaces what is left of an earlier count and does not add to it; 0 ends the failures.
  failing_closes_ = n;
}

void RecordingModel::on_session_action(std::string action, SessionAction handler) {
  std::lock_guard lock(m_);
  actions_[std::move(action)] = std::move(handler);
}

Reply RecordingModel::session_action(const Request& r) {
  if (!user_of(r)) return Reply::error(401, "TOKEN_INVALID", "Token tidak berlaku.");
  // {sessions}/{id}/{action}
  const std::string rest = r.path.substr(kSessions.size() + 1);
  const auto slash = rest.find('/');
  if (slash == std::string::npos || slash == 0) return Reply::error(404, "NOT_FOUND", "Tidak ada.");
  const std::string id = rest.substr(0, slash);
  const std::string action = rest.substr(slash + 1);
  // The built-in actions are tested first, so a handler registered under either name is not
  // reached.
  if (action == "close") return close_live_session(id, r);
  if (action == "heartbeat") return heartbeat(id);
  // The handler is copied under the lock and called after it is released, so it can use
  // live_session() and the other locking methods without a deadlock. It gets the id as the path
  // gave it, so it has to check for itself that the session exists and is open.
  SessionAction handler;
  {
    std::lock_guard lock(m_);
    if (auto it = actions_.find(action); it != actions_.end()) handler = it->second;
  }
  if (!handler) return Reply::error(404, "NOT_FOUND", "Tidak ada.");
  return handler(id, r);
}

Reply RecordingModel::heartbeat(const std::string& id) {
  std::lock_guard lock(m_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return Reply::error(404, "NOT_FOUND", "Sesi tidak ditemukan.");
  if (it->second.closed) return Reply::error(409, "LIVE_SESSION_NOT_ACTIVE", "Sesi sudah ditutup.");
  // Reached only by open sessions, so the count stands still once a session is closed.
  ++it->second.heartbeats;
  return Reply::json(200, Json{{"ok", true}});
}

Reply RecordingModel::close_live_session(const std::string& id, const Request& r) {
  const Json body = r.json();
  std::lock_guard lock(m_);
  // Comes before the lookup, so a failed close leaves the session open for a retry: after
  // fail_next_closes(2), two requests get a 500 and the third one closes. Requests without a valid
  // token were turned away earlier and do not use up the count.
  if (failing_closes_ > 0) {
    --failing_closes_;
    return Reply::error(500, "", "");
  }
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return Reply::error(404, "NOT_FOUND", "Sesi tidak ditemukan.");
  if (it->second.closed) return Reply::error(409, "LIVE_SESSION_NOT_ACTIVE", "Sesi sudah ditutup.");
  it->second.closed = true;
  // The session is closed even when the streamed seconds are missing or not an unsigned number.
  if (body.is_object() && body.contains("secondsStreamed") && body["secondsStreamed"].is_number_unsigned()) {
    it->second.seconds_streamed = body["secondsStreamed"].get<std::uint64_t>();
  }
  return Reply::json(200, Json{{"ok", true}});
}

}  // namespace talvoro::standin
