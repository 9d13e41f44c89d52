/*
 * Plays the upload and processing steps of a meeting: record() issues an object key, process()
 * accepts one of those keys, and status() then moves through a list of stages by counting
 * requests, with no work going on behind it. Meeting ids come from the RecordingModel, while the
 * progress of each is kept here in meetings_ under m_. Handlers check the token, then that the
 * meeting is known, and lock m_ only afterwards, so the RecordingModel's lock is not taken inside
 * this one.
 */
#include "tests/tools/standin_backend/processing_model.h"

#include <algorithm>

#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/recording_model.h"

namespace talvoro::standin {
namespace {

constexpr std::string_view kMeetings = "/api/desktop/v1/meetings/";

// "{id}" and "/tail" of ".../meetings/{id}/tail".
std::pair<std::string, std::string> split_meeting_path(const std::string& path) {
  // The prefix route guarantees that the path starts with kMeetings. ".../meetings/abc/status"
  // gives {"abc", "/status"}, ".../meetings/abc" gives {"abc", ""}, and "abc/x/y" keeps "/x/y" as
  // its tail, which matches no action.
  const std::string rest = path.substr(kMeetings.size());
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return {rest, ""};
  return {rest.substr(0, slash), rest.substr(slash)};
}

Reply unauthorised() { return Reply::error(401, "TOKEN_INVALID", "Token tidak berlaku."); }
Reply unknown_meeting() { return Reply::error(404, "NOT_FOUND", "Rapat tidak ditemukan."); }

}  // namespace

// The handlers capture this, so the model must outlive the server's use of them. The server tries
// exact routes before these prefixes, so a path registered exactly does not get here.
void ProcessingModel::install(StandinBackend& server) {
  server.route("POST", "/api/desktop/v1/record", [this](const Request& r) { return record(r); });
  server.route_prefix("POST", std::string(kMeetings), [this](const Request& r) {
    auto [id, tail] = split_meeting_path(r.path);
    if (tail == "/live-transcript") return live_transcript(r, id);
    if (tail == "/process") return process(r, id);
    if (tail == "/transcribe") return transcribe(r, id);
    return Reply::error(404, "NOT_FOUND", "Tidak ada.");
  });
  server.route_prefix("GET", std::string(kMeetings), [this](const Request& r) {
    auto [id, tail] = split_meeting_path(r.path);
    if (tail == "/status") return status(r, id);
    return Reply::error(404, "NOT_FOUND", "Tidak ada.");
  });
}

void ProcessingModel::set_upload_url_maker(std::function<std::string(const std::string&)> maker) {
  std::lock_guard lock(m_);
  url_maker_ = std::move(maker);
}

void ProcessingModel::set_object_check(std::function<bool(const std::string&)> check) {
  std::lock_guard lock(m_);
  object_check_ = std::move(check);
}

void ProcessingModel::set_stages(std::vector<ProcessingStage> stages) {
  // The list needs at least one stage, because status() indexes its last one. Request counts are
  // kept: a meeting asked about twice goes on at index 2 of the new list.
  std::lock_guard lock(m_);
  stages_ = std::move(stages);
}

std::optional<ProcessedMeeting> ProcessingModel::meeting(const std::string& id) const {
  std::lock_guard lock(m_);
  // Looks up without creating, so a known meeting that no request here has touched yet gives
  // nullopt.
  auto it = meetings_.find(id);
  if (it == meetings_.end()) return std::nullopt;
  return it->second;
}

bool ProcessingModel::authorised(const Request& r) const {
  const auto token = r.bearer();
  const auto echoed = r.header("X-Talvoro-Token");
  return token && echoed && *echoed == *token && auth_.access_token_valid(*token);
}

bool ProcessingModel::meeting_known(const std::string& id) const {
  // Works on a copy that the RecordingModel makes under its own lock. The meeting's owner is not
  // compared with the caller.
  for (const auto& m : recording_.meetings()) {
    if (m.id == id) return true;
  }
  return false;
}

// Call with m_ held. Creates the entry on first use; the reference stays valid while other
// meetings are added, since a std::map does not move its elements.
ProcessedMeeting& ProcessingModel::at(const std::string& id) {
  auto& m = meetings_[id];
  m.id = id;
  return m;
}

Reply ProcessingModel::record(const Request& r) {
  if (!authorised(r)) return unauthorised();
  const Json body = r.json();
  if (!body.is_object() || body.value("format", "") != "ogg" || !body.contains("meetingId") ||
      !body["meetingId"].is_string()) {
    return Reply::error(400, "INVALID_INPUT", "Format atau meetingId tidak valid.");
  }
  const std::string id = body["meetingId"].get<std::string>();
  if (!meeting_known(id)) return unknown_meeting();
  std::lock_guard lock(m_);
  if (!url_maker_) return Reply::error(500, "", "Penyimpanan belum siap.");
  // The counter runs across all meetings, so no two keys are alike: meeting A may get ".../1.ogg"
  // and meeting B then ".../2.ogg".
  const std::string key = "rekaman/" + id + "/" + std::to_string(++counter_) + ".ogg";
  at(id).issued_keys.push_back(key);
  // The maker runs with m_ held, so it must not call back into this model, which would lock the
  // same mutex twice.
  return Reply::json(200, Json{{"uploadUrl", url_maker_(key)}, {"fileKey", key}});
}

Reply ProcessingModel::live_transcript(const Request& r, const std::string& id) {
  if (!authorised(r)) return unauthorised();
  if (!meeting_known(id)) return unknown_meeting();
  const Json body = r.json();
  if (!body.is_object()) return Reply::error(400, "INVALID_INPUT", "Transkrip tidak valid.");
  std::lock_guard lock(m_);
  at(id).live_transcript = body;
  return Reply::json(200, Json{{"ok", true}});
}

Reply ProcessingModel::process(const Request& r, const std::string& id) {
  if (!authorised(r)) return unauthorised();
  if (!meeting_known(id)) return unknown_meeting();
  const Json body = r.json();
  if (!body.is_object() || !body.contains("fileKey") || !body["fileKey"].is_string()) {
    return Reply::error(400, "INVALID_INPUT", "fileKey wajib diisi.");
  }
  const std::string key = body["fileKey"].get<std::string>();
  std::lock_guard lock(m_);
  ProcessedMeeting& m = at(id);
  // Counted before the key is checked, so refused requests show in the count too.
  ++m.process_requests;
  const bool issued = std::find(m.issued_keys.begin(), m.issued_keys.end(), key) != m.issued_keys.end();
  // The storage check is asked only about keys issued for this meeting. It also runs under m_ and
  // must not call into this model.
  if (!issued || (object_check_ && !object_check_(key))) {
    return Reply::error(500, "", "Audio tidak ditemukan di penyimpanan.");
  }
  // The same request again changes nothing.
  if (!m.file_key || *m.file_key != key) {
    m.file_key = key;
    // A different key starts the stages from the beginning, while a repeated one keeps the
    // position already reached.
    m.status_requests = 0;
  }
  // Without a string here, an earlier session id is kept.
  if (body.contains("liveSessionId") && body["liveSessionId"].is_string()) {
    m.live_session_id = body["liveSessionId"].get<std::string>();
  }
  return Reply::json(202, Json{{"status", "processing"}, {"processing_stage", "queued"}});
}

Reply ProcessingModel::status(const Request& r, const std::string& id) {
  if (!authorised(r)) return unauthorised();
  if (!meeting_known(id)) return unknown_meeting();
  std::lock_guard lock(m_);
  ProcessedMeeting& m = at(id);
  // Returns before the count goes up, so polling ahead of /process uses up no stage.
  if (!m.file_key) return Reply::json(200, Json{{"status", "pending"}, {"retry_count", m.retry_count}});
  // Stops at the last stage: with the four default stages, requests one to five use indexes 0, 1,
  // 2, 3 and 3.
  const std::size_t step = std::min(m.status_requests, stages_.size() - 1);
  ++m.status_requests;
  const ProcessingStage& s = stages_[step];
  Json reply{{"id", id}, {"status", s.status}, {"retry_count", m.retry_count}, {"max_retries", m.max_retries}};
  // Absent values are sent as explicit nulls, so these three keys are present in every staged
  // reply.
  reply["processing_stage"] = s.stage ? Json(*s.stage) : Json(nullptr);
  reply["processing_progress"] = s.progress ? Json(*s.progress) : Json(nullptr);
  reply["error_code"] = s.error_code ? Json(*s.error_code) : Json(nullptr);
  return Reply::json(200, reply);
}

Reply ProcessingModel::transcribe(const Request& r, const std::string& id) {
  if (!authorised(r)) return unauthorised();
  if (!meeting_known(id)) return unknown_meeting();
  std::lock_guard lock(m_);
  ProcessedMeeting& m = at(id);
  // With max_retries at 3, three calls succeed and answer 1, 2 and 3; the fourth gets the 409 and
  // changes nothing.
  if (m.retry_count >= m.max_retries) {
    return Reply::error(409, "RETRY_LIMIT_REACHED", "Batas proses ulang tercapai (maksimal 3 kali).");
  }
  ++m.retry_count;
  // The next status request starts at the first stage again. The accepted file key stays, so no
  // new /process is needed.
  m.status_requests = 0;
  return Reply::json(200, Json{{"retry_count", m.retry_count}, {"max_retries", m.max_retries}});
}

}  // namespace talvoro::standin
