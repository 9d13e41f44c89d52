// The upload worker: one background task for the whole run that uploads the
// signed-in user's waiting recordings one at a time, oldest first, and, when
// none waits, follows the processing of the uploaded ones until the minutes
// are ready.
//
// One attempt (`upload_one`) takes an item from "menunggu_unggah" to
// "memproses": the backend meeting, the close of a live session left open,
// the presigned address, the PUT of the audio, the live draft transcript and
// the process request. Each step that succeeded stays in the queue item, so a
// later attempt resumes. The attempt belongs to the user (and session
// generation) it was picked for: when the session changes in between, it is
// abandoned without counting, so one user's recording never travels with
// another user's token.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/account/session.h"
#include "core/src/base/app_error.h"
#include "core/src/base/events.h"
#include "core/src/base/guarded.h"
#include "core/src/http/http_client.h"
#include "core/src/live/draf.h"
#include "core/src/recordings/rekaman_lokal.h"
#include "core/src/recordings/unggah.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"

namespace talvoro {

inline constexpr rt::Duration kWaitSignedOut = std::chrono::seconds(15);
inline constexpr rt::Duration kWaitAfterOffline = std::chrono::seconds(15);
inline constexpr rt::Duration kWaitIdle = std::chrono::seconds(30);
inline constexpr rt::Duration kStatusPollInterval = std::chrono::seconds(6);
inline constexpr rt::Duration kLiveTranscriptResend = std::chrono::seconds(3);
// A PUT that moved no byte for this long is cut; a slow but steady one runs
// as long as it takes.
inline constexpr std::chrono::milliseconds kStorageStallLimit = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kStorageConnectLimit = std::chrono::seconds(15);

// The object-storage client: no total time-out, a connect limit and a stall
// limit, no user agent, no redirects (as every client).
http::ClientConfig storage_client_config(std::chrono::milliseconds stall_limit = kStorageStallLimit);

// What the worker asks of the rest of the application.
class UploadHost {
 public:
  virtual ~UploadHost() = default;
  virtual bool net_online() = 0;
  // Emits "net:changed" on a change; turning on raises the wake-up signal.
  virtual void set_net_online(bool online) = 0;
  virtual void session_expired() = 0;
  // The "failed upload" notice, whose click opens the home page's list.
  virtual void notify_upload_failed(std::string_view title, std::string_view body) = 0;
  // The "minutes ready" notice, whose click opens that meeting's minutes.
  virtual void notify_minutes_ready(std::string_view meeting_id, std::string_view title, std::string_view body) = 0;
  // The setting `simpan_lokal_7_hari`.
  virtual bool keep_local_audio() = 0;
  // True while the live controller still owes the backend the close of this
  // session (with the real seconds); the upload's own close then waits for it.
  virtual bool live_close_owed(std::string_view live_session_id) = 0;
  // The updater recomputes its view for the new busy state.
  virtual void on_update_ready() = 0;
};

struct UploadDeps {
  rt::Runtime& runtime;
  Guarded<RecordingsIndex>& index;  // taken before `queue` when both are needed
  Guarded<UploadQueue>& queue;
  DraftLog& drafts;
  BackendSession& session;
  EventSink& events;
  rt::Notify& wakeup;
  rt::BusyGate& busy_gate;
  rt::Watch<std::size_t>& live_idle;
  UploadHost& host;
  // The PUT's own client; none when it could not be built.
  std::shared_ptr<http::Client> storage;
};

class UploadWorker {
 public:
  explicit UploadWorker(UploadDeps deps) : d_(deps) {}

  // The worker's loop; never ends by itself.
  rt::Task<void> run();

  // One attempt at `item` (a copy taken at the pick) for `owner`; true when
  // it failed as offline. Failures are recorded in the queue, never returned.
  rt::Task<bool> upload_one(AntreanUnggahItem item, CurrentUser owner);

  // One pass of status requests over the user's items being processed.
  rt::Task<void> poll_processing(CurrentUser user);

 private:
  struct Attempt;
  // How a step ends the attempt: none, it goes on; a value, the attempt ends
  // with that offline flag.
  using StepEnd = std::optional<bool>;
  rt::Task<bool> run_attempt(Attempt& a);
  rt::Task<StepEnd> open_recording_audio(Attempt& a);
  rt::Task<StepEnd> ensure_meeting(Attempt& a);
  rt::Task<void> close_left_live_session(Attempt& a);
  rt::Task<StepEnd> store_audio(Attempt& a);
  StepEnd abandon_step(Attempt& a);
  rt::Task<bool> handle_upload_error(Attempt& a, const AppError& error, bool clears_online = true);
  rt::Task<bool> record_failure_and_wait(const Attempt& a, bool offline, std::optional<std::string> code,
                                         std::string message);
  rt::Task<AppResult<void>> put_audio(Attempt& a, const std::string& url);
  rt::Task<void> send_live_transcript(Attempt& a);
  rt::Task<std::optional<AppError>> request_processing(Attempt& a);
  void hand_over(const Attempt& a);
  void mark_uploading(const Attempt& a);
  void abandon(const Attempt& a);
  void forget_gone_meeting(const Attempt& a);
  bool still_current(const CurrentUser& owner);
  void emit_changed();
  std::int64_t now_ms() const { return d_.runtime.time().now_epoch_ms(); }

  UploadDeps d_;
};

}  // namespace talvoro
