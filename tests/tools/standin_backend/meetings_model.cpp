/*
 * Keeps meetings with their owner in one map and answers list, read and PATCH requests from it.
 * install() registers the list route, while add() stores a meeting and registers exact routes for
 * its id, which the server prefers to a prefix route covering the same path. The handlers resolve
 * the user first, then check the body if they take one, then lock m_ and look the meeting up, so a
 * PATCH shows in later GETs and in meeting().
 */
#include "tests/tools/standin_backend/meetings_model.h"

#include "tests/tools/standin_backend/auth_model.h"

namespace talvoro::standin {
namespace {

const std::string kPrefix = "/api/desktop/v1/meetings";

Reply unauthorised() { return Reply::error(401, "TOKEN_INVALID", "Token tidak berlaku."); }
Reply not_found() { return Reply::error(404, "NOT_FOUND", "Rapat tidak ditemukan."); }

}  // namespace

void MeetingsModel::install() {
  server_.route("GET", kPrefix, [this](const Request& r) { return list(r); });
}

void MeetingsModel::add(const std::string& user_id, const Json& meeting) {
  // A missing or non-string id throws here, before the map or the routes change.
  const std::string id = meeting.at("id").get<std::string>();
  {
    std::lock_guard lock(m_);
    meetings_[id] = Owned{user_id, meeting};
  }
  // The lock on m_ is already released, so it is not held while route() takes the server's own
  // lock. The handlers capture the id and not the meeting, so they serve whatever the map holds
  // when a request comes.
  server_.route("GET", kPrefix + "/" + id, [this, id](const Request& r) { return get(r, id); });
  server_.route("PATCH", kPrefix + "/" + id + "/speakers", [this, id](const Request& r) { return patch_speakers(r, id); });
  server_.route("PATCH", kPrefix + "/" + id + "/summary", [this, id](const Request& r) { return patch_summary(r, id); });
}

std::optional<Json> MeetingsModel::meeting(const std::string& id) const {
  std::lock_guard lock(m_);
  auto it = meetings_.find(id);
  if (it == meetings_.end()) return std::nullopt;
  return it->second.meeting;
}

std::optional<std::string> MeetingsModel::user_of(const Request& r) const {
  const auto token = r.bearer();
  const auto echoed = r.header("X-Talvoro-Token");
  if (!token || !echoed || *echoed != *token) return std::nullopt;
  return auth_.user_of_access_token(*token);
}

Reply MeetingsModel::list(const Request& r) {
  const auto user = user_of(r);
  if (!user) return unauthorised();
  Json items = Json::array();
  std::lock_guard lock(m_);
  for (const auto& [id, owned] : meetings_) {
    if (owned.user_id != *user) continue;
    Json item = Json::object();
    // A key the meeting lacks is left out of the item, not sent as null.
    for (const char* key : {"id", "title", "judul", "platform", "source", "status", "duration_seconds", "created_at"}) {
      if (owned.meeting.contains(key)) item[key] = owned.meeting.at(key);
    }
    items.push_back(std::move(item));
  }
  // Read before the move below, which would leave items without its elements.
  const auto n = items.size();
  return Reply::json(200, Json{{"meetings", std::move(items)}, {"total", n}, {"limit", 50}});
}

Reply MeetingsModel::get(const Request& r, const std::string& id) {
  const auto user = user_of(r);
  if (!user) return unauthorised();
  std::lock_guard lock(m_);
  auto it = meetings_.find(id);
  // Another user's meeting gets the same 404 as an unknown id.
  if (it == meetings_.end() || it->second.user_id != *user) return not_found();
  return Reply::json(200, it->second.meeting);
}

Reply MeetingsModel::patch_speakers(const Request& r, const std::string& id) {
  const auto user = user_of(r);
  if (!user) return unauthorised();
  const Json body = r.json();
  if (!body.is_object() || !body.contains("speaker_map") || !body.at("speaker_map").is_object()) {
    return Reply::error(400, "INVALID_INPUT", "Nama pembicara tidak valid.");
  }
  std::lock_guard lock(m_);
  auto it = meetings_.find(id);
  if (it == meetings_.end() || it->second.user_id != *user) return not_found();
  // The new map replaces the old one whole: names missing from the request are gone.
  it->second.meeting["speaker_map"] = body.at("speaker_map");
  return Reply::json(200, Json{{"ok", true}, {"speaker_map", body.at("speaker_map")}});
}

Reply MeetingsModel::patch_summary(const Request& r, const std::string& id) {
  const auto user = user_of(r);
  if (!user) return unauthorised();
  const Json patch = r.json();
  if (!patch.is_object() || patch.empty()) return Reply::error(400, "INVALID_INPUT", "Ringkasan tidak valid.");
  std::lock_guard lock(m_);
  auto it = meetings_.find(id);
  if (it == meetings_.end() || it->second.user_id != *user) return not_found();
  Json& m = it->second.meeting;
  // Makes sure element 0 exists and can take keys before the merge below.
  if (!m.contains("summaries") || !m["summaries"].is_array() || m["summaries"].empty()) {
    m["summaries"] = Json::array({Json::object()});
  }
  // Merges key by key, unlike the speaker map: {"a":1,"b":2} patched with {"b":3} becomes
  // {"a":1,"b":3}. A null is stored as null, and later summaries stay as they are.
  for (auto p = patch.begin(); p != patch.end(); ++p) m["summaries"][0][p.key()] = p.value();
  return Reply::json(200, Json{{"ok", true}, {"summary", m["summaries"][0]}});
}

}  // namespace talvoro::standin
