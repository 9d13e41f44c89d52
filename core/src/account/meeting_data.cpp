/*
 * Checks what the backend replied and what an edit is about to send, and carries edits into a
 * cached meeting. Replies are tested for their outer shape and either pass on or become the server
 * error, while edits are measured against their limits for a yes or no. The cache functions take
 * the meeting by value and return it, unchanged when its shape does not fit.
 */
#include "core/src/account/meeting_data.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/src/base/ids.h"
#include "core/src/base/unicode.h"
#include "core/src/account/web_url.h"

namespace talvoro {
namespace {

AppError server_error() { return app_error_default(AppErrorCode::server); }

constexpr std::array<std::string_view, 4> kSummaryParts = {"executive_summary", "decisions", "action_items",
                                                           "official_minutes"};

}  // namespace

// The id alone is checked; the suffix is appended as given.
std::optional<std::string> meeting_path(std::string_view id, std::string_view suffix) {
  if (!is_uuid_shaped(id)) return std::nullopt;
  return "/api/desktop/v1/meetings/" + std::string(id) + std::string(suffix);
}

AppResult<Json> prepare_me_reply(const Json& reply) {
  if (!reply.is_object()) return fail(server_error());
  return reply;
}

AppResult<Json> prepare_meetings_reply(const Json& reply) {
  if (!reply.is_object()) return fail(server_error());
  auto it = reply.find("meetings");
  if (it == reply.end() || !it->is_array()) return fail(server_error());
  return *it;
}

AppResult<Json> prepare_meeting_reply(const Json& reply) {
  if (!reply.is_object()) return fail(server_error());
  Json data = reply;
  auto it = data.find("audio_url");
  // The type test has to come before get_ref, which throws for a value that is not a string.
  const bool keep = it != data.end() && it->is_string() && is_https_url(it->get_ref<const std::string&>());
  // This also adds the member when the reply had none, so it is present in each successful result.
  if (!keep) data["audio_url"] = nullptr;
  return data;
}

bool speaker_map_is_valid(const Json& speakers) {
  if (!speakers.is_object() || speakers.size() > kSpeakerMapMaxMembers) return false;
  for (auto it = speakers.begin(); it != speakers.end(); ++it) {
    const std::string& label = it.key();
    // Trimming serves this test alone: " S1 " passes and keeps its spaces.
    if (unicode::trim(label).empty()) return false;
    if (unicode::code_point_count(label) > kSpeakerLabelMaxChars) return false;
    if (!it->is_string()) return false;
    if (unicode::code_point_count(it->get_ref<const std::string&>()) > kSpeakerNameMaxChars) return false;
  }
  return true;
}

bool summary_patch_is_valid(const Json& patch) {
  if (!patch.is_object() || patch.empty()) return false;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (std::find(kSummaryParts.begin(), kSummaryParts.end(), it.key()) == kSummaryParts.end()) return false;
  }
  // Measured in bytes of the serialized text, names and quotes included, not in characters.
  return to_compact(patch).size() <= kSummaryPatchMaxBytes;
}

Json cached_meeting_with_speakers(Json data, const Json& speaker_map) {
  if (!data.is_object()) return data;
  const bool empty_object = speaker_map.is_object() && speaker_map.empty();
  data["speaker_map"] = empty_object ? Json(nullptr) : speaker_map;
  return data;
}

Json cached_meeting_with_summary(Json data, const Json& patch) {
  if (!data.is_object() || !patch.is_object()) return data;
  auto it = data.find("summaries");
  if (it == data.end()) return data;
  Json* summary = nullptr;
  if (it->is_object()) {
    summary = &*it;
  } else if (it->is_array() && !it->empty() && it->front().is_object()) {
    summary = &it->front();
  }
  if (summary == nullptr) return data;
  // `summary` points into `data`, so this edits the copy being returned. Members that the patch
  // does not name keep their cached values.
  for (auto p = patch.begin(); p != patch.end(); ++p) (*summary)[p.key()] = p.value();
  return data;
}

}  // namespace talvoro
