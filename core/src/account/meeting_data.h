// What the account and meeting commands do to the backend's replies and to
// the cached copies: reply shapes, the audio address check, the limits of the
// two edits and how an edit is carried into the cached meeting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/app_error.h"
#include "core/src/base/json.h"

namespace talvoro {

inline constexpr std::size_t kSpeakerMapMaxMembers = 30;
inline constexpr std::size_t kSpeakerLabelMaxChars = 60;
inline constexpr std::size_t kSpeakerNameMaxChars = 80;
inline constexpr std::size_t kSummaryPatchMaxBytes = 524'288;

inline constexpr std::string_view kMeetingNotFoundText = "Rapat tidak ditemukan.";
inline constexpr std::string_view kEditNotFoundText = "Data tidak ditemukan.";

// "/api/desktop/v1/meetings/{id}" followed by `suffix` ("/speakers", ...);
// nothing for an id that is not UUID-shaped, so no text from the interface or
// the backend can change what a request path names.
std::optional<std::string> meeting_path(std::string_view id, std::string_view suffix = "");

// The data of each read, or the server error for a reply of the wrong shape.
AppResult<Json> prepare_me_reply(const Json& reply);
// The "meetings" array of the reply alone.
AppResult<Json> prepare_meetings_reply(const Json& reply);
// The meeting with "audio_url" kept only when it is an absolute https URL, else null.
AppResult<Json> prepare_meeting_reply(const Json& reply);

// An object of at most 30 members; names not blank after trimming and at most
// 60 characters; values strings of at most 80 characters.
bool speaker_map_is_valid(const Json& speakers);
// A non-empty object of the four summary parts only, at most 512 KiB as compact JSON.
bool summary_patch_is_valid(const Json& patch);

// The cached meeting after a speakers edit: "speaker_map" replaced by the
// reply's (an empty object becomes null). Data that is not an object stays.
Json cached_meeting_with_speakers(Json data, const Json& speaker_map);
// The cached meeting after a summary edit: the patch copied into "summaries"
// (an object) or its first element (an array starting with an object).
Json cached_meeting_with_summary(Json data, const Json& patch);

}  // namespace talvoro
