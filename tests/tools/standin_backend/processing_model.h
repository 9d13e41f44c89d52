// The stand-in's upload and processing endpoints, for the meetings that
// POST /api/desktop/v1/meetings created (RecordingModel):
// - POST /api/desktop/v1/record {format, meetingId}: a presigned address from
//   the test's address maker and the object key;
// - POST .../meetings/{id}/live-transcript: keeps the folded draft;
// - POST .../meetings/{id}/process {fileKey, liveSessionId?}: starts the
//   processing; asked again with the same key it answers the same (the
//   backend's idempotency); a key it never issued for the meeting, or whose
//   object the storage check does not find, is 500 {"error": "Audio ..."};
// - GET .../meetings/{id}/status: the next stage of the meeting's script on
//   every request (queued, transcribing, summarizing, completed by default),
//   or a scripted failure;
// - POST .../meetings/{id}/transcribe: one more reprocessing run, refused
//   with 409 RETRY_LIMIT_REACHED when they are used up.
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

class AuthModel;
class RecordingModel;

struct ProcessingStage {
  std::string status;  // "processing", "completed", "failed", ...
  std::optional<std::string> stage;
  std::optional<int> progress;
  std::optional<std::string> error_code;
};

struct ProcessedMeeting {
  std::string id;
  std::vector<std::string> issued_keys;  // by /record, in order
  std::optional<std::string> file_key;   // once /process accepted one
  std::optional<std::string> live_session_id;
  std::optional<Json> live_transcript;
  std::size_t process_requests = 0;
  std::size_t status_requests = 0;
  std::uint32_t retry_count = 0;
  std::uint32_t max_retries = 3;
};

class ProcessingModel {
 public:
  ProcessingModel(AuthModel& auth, RecordingModel& recording) : auth_(auth), recording_(recording) {}
  void install(StandinBackend& server);

  // The presigned address /record answers for an object key; without one
  // /record fails with 500.
  void set_upload_url_maker(std::function<std::string(const std::string& key)> maker);
  // Whether the object of a key is really stored; none: every issued key counts.
  void set_object_check(std::function<bool(const std::string& key)> check);
  // The stages GET /status walks through, one per request; the last repeats.
  void set_stages(std::vector<ProcessingStage> stages);

  std::optional<ProcessedMeeting> meeting(const std::string& id) const;

 private:
  bool authorised(const Request& r) const;
  bool meeting_known(const std::string& id) const;
  Reply record(const Request& r);
  Reply live_transcript(const Request& r, const std::string& id);
  Reply process(const Request& r, const std::string& id);
  Reply status(const Request& r, const std::string& id);
  Reply transcribe(const Request& r, const std::string& id);
  ProcessedMeeting& at(const std::string& id);

  AuthModel& auth_;
  RecordingModel& recording_;
  mutable std::mutex m_;
  std::function<std::string(const std::string&)> url_maker_;
  std::function<bool(const std::string&)> object_check_;
  std::vector<ProcessingStage> stages_{
      {"processing", "queued", 5, std::nullopt},
      {"processing", "transcribing", 40, std::nullopt},
      {"processing", "summarizing", 80, std::nullopt},
      {"completed", "done", 100, std::nullopt},
  };
  std::map<std::string, ProcessedMeeting> meetings_;
  std::uint64_t counter_ = 0;
};

}  // namespace talvoro::standin
