// The upload's fixed rules, apart from any request or wait: the backend
// request bodies, the failure codes and texts written into a queue item, the
// pause after a counted failure, when a stored file key is given up, and the
// reading of the processing-status and reprocessing answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/app_error.h"
#include "core/src/base/json.h"
#include "core/src/recordings/unggah.h"
#include "platform/api/time_source.h"

namespace talvoro {

inline constexpr std::string_view kMeetingsPath = "/api/desktop/v1/meetings";
inline constexpr std::string_view kRecordPath = "/api/desktop/v1/record";
std::string live_close_path(std::string_view live_session_id);
std::string live_transcript_path(std::string_view meeting_id);
std::string process_path(std::string_view meeting_id);
std::string status_path(std::string_view meeting_id);
std::string transcribe_path(std::string_view meeting_id);

// Request bodies; keys in byte order, an absent optional key left out.
Json create_meeting_body(const AntreanUnggahItem& item);
Json live_close_body();
Json record_body(std::string_view meeting_id);
Json process_body(std::string_view file_key, const std::optional<std::string>& live_session_id);

// The failure texts a queue item can carry besides the backend's own.
inline constexpr std::string_view kAudioNotFoundText = "Berkas audio lokal tidak ditemukan.";
inline constexpr std::string_view kNoMeetingIdText = "Respons server tidak memuat ID rapat.";
inline constexpr std::string_view kNoUploadUrlText = "Server tidak mengembalikan URL unggah.";
inline constexpr std::string_view kNoFileKeyText = "Server tidak mengembalikan kunci berkas.";
inline constexpr std::string_view kTooLargeText = "Berkas rekaman melebihi batas ukuran penyimpanan.";
inline constexpr std::string_view kPutFailedText = "Unggahan audio gagal. Rekaman aman di komputer ini.";
inline constexpr std::string_view kAudioNotFoundCode = "AUDIO_NOT_FOUND";

inline constexpr std::string_view kUploadFailedTitle = "Unggah rekaman gagal";
// "{judul} gagal diunggah. Rekaman aman di komputer ini."
std::string upload_failed_body(std::string_view judul);
// "Notulen {judul} siap"
std::string minutes_ready_title(std::string_view judul);
inline constexpr std::string_view kMinutesReadyBody = "Klik untuk membuka ringkasan, keputusan, dan aksi.";

// The item's `error_code` for a step that failed with `code`.
std::string_view upload_failure_code(AppErrorCode code);

// The pause after a counted failure, by the item's attempts so far (none:
// the item left the queue): 3, 3, 10, 25 s, then 60 s.
platform::Duration failure_pause(std::optional<std::uint32_t> percobaan);

// Whether a failed process request drops the stored file key, so the next
// attempt uploads the audio again. Only an attempt that resumed with a key
// does: on not_found, or on a server error whose own text (the "error" of the
// answer, else the error's message) mentions "audio" in any letter case.
bool process_failure_drops_file_key(const AppError& error, const std::optional<std::string>& server_text,
                                    bool resumed_with_file_key);

// Whether a refused request that named the item's meeting (the upload
// address, the process request) says the meeting itself is gone, deleted on
// the backend: not_found, unless the answer's own text (else the error's
// message) speaks of the audio.
bool failure_means_meeting_gone(const AppError& error, const std::optional<std::string>& server_text);

// The live transcript is sent once more, after 3 s, for these codes.
bool live_transcript_is_resent(AppErrorCode code);

// An `uploadUrl` the audio may be sent to: "https://", exactly so.
bool upload_url_accepted(std::string_view url);

// A polled processing status (GET .../status); any body but an object is
// "processing" with the other fields empty.
struct ProcessingStatus {
  std::string status = "processing";
  std::optional<std::string> stage;
  std::optional<std::uint8_t> progress;  // capped at 100
  std::optional<std::string> error_code;
  std::uint32_t retry_count = 0;
  std::uint32_t max_retries = 3;
  bool operator==(const ProcessingStatus&) const = default;
};
ProcessingStatus parse_processing_status(const Json& body);

// The reprocessing counts of a /transcribe answer (0 and 3 unless it says).
struct RetryCounts {
  std::uint32_t retry_count = 0;
  std::uint32_t max_retries = 3;
  bool operator==(const RetryCounts&) const = default;
};
RetryCounts parse_retry_counts(const Json& body);

// A create-meeting answer's `id`, when it is a UUID-shaped text (it goes
// into request paths).
std::optional<std::string> created_meeting_id(const Json& body);

// The record answer's presigned address and object key; the failure text
// when one is missing ("uploadUrl" is checked first).
struct UploadAddress {
  std::string upload_url;
  std::string file_key;
};
Result<UploadAddress, std::string_view> read_upload_address(const Json& body);

}  // namespace talvoro
