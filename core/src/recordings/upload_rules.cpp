/*
 * Holds the decisions of the upload steps as plain functions: request paths and bodies, user
 * texts, what to do after a failure, and how replies are read. Nothing here sends a request, waits
 * or keeps state, so each result depends only on the arguments. The reply readers take parsed JSON
 * and check that it is an object before looking up members; a missing optional member falls back
 * to a default, while a missing id or upload address is reported to the caller.
 */
#include "core/src/recordings/upload_rules.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/src/base/ids.h"

namespace talvoro {
namespace {

using std::chrono::seconds;

// The tail must bring its own leading slash, since only the one before the id is added.
std::string meeting_path(std::string_view meeting_id, std::string_view tail) {
  return std::string(kMeetingsPath) + "/" + std::string(meeting_id) + std::string(tail);
}

// A plain substring search, so the word also counts inside a longer one.
bool mentions_audio(std::string_view text) {
  std::string lower(text);
  // ASCII folding is enough for the word looked for, and never changes a
  // byte of another script into one of its letters.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower.find("audio") != std::string::npos;
}

// A missing key or a value that as_u64 refuses gives the fallback. Larger numbers are capped, not
// cut: 5,000,000,000 becomes 4,294,967,295, where a bare cast would give 705,032,704.
std::uint32_t count_or(const Json& obj, std::string_view key, std::uint32_t fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  auto v = json_read::as_u64(*it);
  if (!v) return fallback;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::string> text_member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return json_read::as_string(*it);
}

}  // namespace

std::string live_close_path(std::string_view live_session_id) {
  return "/api/desktop/v1/live/sessions/" + std::string(live_session_id) + "/close";
}
std::string live_transcript_path(std::string_view meeting_id) { return meeting_path(meeting_id, "/live-transcript"); }
std::string process_path(std::string_view meeting_id) { return meeting_path(meeting_id, "/process"); }
std::string status_path(std::string_view meeting_id) { return meeting_path(meeting_id, "/status"); }
std::string transcribe_path(std::string_view meeting_id) { return meeting_path(meeting_id, "/transcribe"); }

// An absent platform is left out of the body, not sent as null.
Json create_meeting_body(const AntreanUnggahItem& item) {
  Json body{{"title", item.judul}, {"duration_seconds", item.durasi_detik}};
  if (item.platform) body["platform"] = *item.platform;
  return body;
}

Json live_close_body() { return Json{{"secondsStreamed", 0}}; }

Json record_body(std::string_view meeting_id) {
  return Json{{"format", "ogg"}, {"meetingId", std::string(meeting_id)}};
}

Json process_body(std::string_view file_key, const std::optional<std::string>& live_session_id) {
  Json body{{"fileKey", std::string(file_key)}};
  if (live_session_id) body["liveSessionId"] = *live_session_id;
  return body;
}

std::string upload_failed_body(std::string_view judul) {
  return std::string(judul) + " gagal diunggah. Rekaman aman di komputer ini.";
}

std::string minutes_ready_title(std::string_view judul) { return "Notulen " + std::string(judul) + " siap"; }

// Codes without a case of their own share the default, so a new AppErrorCode lands there until it
// is given one.
std::string_view upload_failure_code(AppErrorCode code) {
  switch (code) {
    case AppErrorCode::offline: return "NETWORK_INTERRUPTED";
    case AppErrorCode::rate_limited: return "PROVIDER_BILLING";
    case AppErrorCode::quota_exceeded: return "QUOTA_EXCEEDED";
    case AppErrorCode::retry_limit_reached: return "RETRY_LIMIT_REACHED";
    default: return "TRANSIENT_FAILED";
  }
}

// An unknown count waits as briefly as a first failure, 3 seconds. From the fourth failure on the
// pause stays at 60 seconds.
platform::Duration failure_pause(std::optional<std::uint32_t> percobaan) {
  if (!percobaan) return seconds(3);
  switch (*percobaan) {
    case 0:
    case 1: return seconds(3);
    case 2: return seconds(10);
    case 3: return seconds(25);
    default: return seconds(60);
  }
}

// Matters only when the run reused a stored key. Not found drops it whatever the text says; a
// server error drops it only if the text mentions audio. The server's text, when present, replaces
// error.message completely, even if empty.
bool process_failure_drops_file_key(const AppError& error, const std::optional<std::string>& server_text,
                                    bool resumed_with_file_key) {
  if (!resumed_with_file_key) return false;
  if (error.code == AppErrorCode::not_found) return true;
  if (error.code != AppErrorCode::server) return false;
  return mentions_audio(server_text ? *server_text : error.message);
}

// A not-found reply that mentions audio is about the file, so the meeting is kept. Without that
// word, this and the rule above can both hold for the same error.
bool failure_means_meeting_gone(const AppError& error, const std::optional<std::string>& server_text) {
  return error.code == AppErrorCode::not_found && !mentions_audio(server_text ? *server_text : error.message);
}

bool live_transcript_is_resent(AppErrorCode code) {
  return code == AppErrorCode::offline || code == AppErrorCode::rate_limited || code == AppErrorCode::server;
}

bool upload_url_accepted(std::string_view url) { return url.starts_with("https://"); }

ProcessingStatus parse_processing_status(const Json& body) {
  ProcessingStatus out;
  if (!body.is_object()) return out;
  if (auto s = text_member(body, "status")) out.status = std::move(*s);
  out.stage = text_member(body, "processing_stage");
  if (auto it = body.find("processing_progress"); it != body.end()) {
    // Capped before the cast to a byte: 300 becomes 100, where the cast alone would give 44.
    if (auto p = json_read::as_u64(*it)) out.progress = static_cast<std::uint8_t>(std::min<std::uint64_t>(*p, 100));
  }
  out.error_code = text_member(body, "error_code");
  out.retry_count = count_or(body, "retry_count", 0);
  out.max_retries = count_or(body, "max_retries", 3);
  return out;
}

RetryCounts parse_retry_counts(const Json& body) {
  // Only a body that is not an object takes this way; an empty object gives 0 and 3 below.
  if (!body.is_object()) return {};
  return RetryCounts{count_or(body, "retry_count", 0), count_or(body, "max_retries", 3)};
}

std::optional<std::string> created_meeting_id(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto id = text_member(body, "id");
  // An id of the wrong shape is treated like a missing one, so callers get a UUID-shaped id or
  // nothing.
  if (!id || !is_uuid_shaped(*id)) return std::nullopt;
  return id;
}

// The URL is looked up first, so a body lacking both members reports the missing URL. The scheme
// is not examined here; upload_url_accepted does that.
Result<UploadAddress, std::string_view> read_upload_address(const Json& body) {
  if (!body.is_object()) return Unexpected{kNoUploadUrlText};
  auto url = text_member(body, "uploadUrl");
  if (!url) return Unexpected{kNoUploadUrlText};
  auto key = text_member(body, "fileKey");
  if (!key) return Unexpected{kNoFileKeyText};
  return UploadAddress{std::move(*url), std::move(*key)};
}

}  // namespace talvoro
