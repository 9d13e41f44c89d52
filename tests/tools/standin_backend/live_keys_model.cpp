/*
 * Hands out numbered keys for the channels of a live session and counts them per session up to
 * kMaxKeys. The session itself belongs to the recording model, which passes the "keys" action on
 * to issue. A telemetry route is registered as well, which only checks that a bearer token is
 * present.
 */
#include "tests/tools/standin_backend/live_keys_model.h"

#include "tests/tools/standin_backend/recording_model.h"

namespace talvoro::standin {

LiveKeysModel::LiveKeysModel(StandinBackend& server) : server_(server) {
  server.recording().on_session_action("keys", [this](const std::string& id, const Request& r) { return issue(id, r); });
  server.route("POST", "/api/desktop/v1/telemetry", [](const Request& r) {
    if (!r.bearer()) return Reply::error(401, "TOKEN_INVALID", "Token tidak berlaku.");
    return Reply::json(202, Json{{"ok", true}});
  });
}

std::uint32_t LiveKeysModel::keys_issued(const std::string& session_id) const {
  std::lock_guard lock(m_);
  auto it = issued_.find(session_id);
  // A session without an entry reports 2, the same start value issue uses; the two must stay
  // equal.
  return it == issued_.end() ? 2 : it->second;
}

Reply LiveKeysModel::issue(const std::string& session_id, const Request& r) {
  const auto session = server_.recording().live_session(session_id);
  if (!session) return Reply::error(404, "NOT_FOUND", "Sesi tidak ditemukan.");
  if (session->closed) return Reply::error(409, "LIVE_SESSION_NOT_ACTIVE", "Sesi sudah ditutup.");
  const Json body = r.json();
  if (!body.is_object() || !body.contains("channels") || !body["channels"].is_array()) {
    return Reply::error(400, "INVALID_INPUT", "channels wajib diisi.");
  }
  std::lock_guard lock(m_);
  // try_emplace leaves an existing count alone, so numbering continues across requests. The
  // reference is used only while m_ is held.
  auto& issued = issued_.try_emplace(session_id, 2).first->second;
  Json keys = Json::array();
  for (const auto& ch : body["channels"]) {
    if (!ch.is_string() || (ch != "mic" && ch != "peserta")) {
      return Reply::error(400, "INVALID_INPUT", "Kanal tidak dikenal.");
    }
    // Checked for each channel, so the limit can be reached partway through a request.
    if (issued >= kMaxKeys) return Reply::error(429, "LIVE_KEY_LIMIT_REACHED", "Batas kunci tercapai.");
    ++issued;
    // The first request for "mic" in session s1 raises the count from 2 to 3 and yields
    // "kunci-mic-3-s1".
    keys.push_back({{"channel", ch}, {"key", "kunci-" + ch.get<std::string>() + "-" + std::to_string(issued) + "-" + session_id}});
  }
  return Reply::json(200, Json{{"keysIssued", issued}, {"model", "stt-rt-v6"}, {"keys", keys}});
}

}  // namespace talvoro::standin
