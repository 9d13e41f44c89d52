// The recording lifecycle: the start (plan and quota, backend meeting, live
// session, then the blocking start with its id, index entry, file, encoder
// and recording thread), the recording state with pause and resume, the
// finish that completes the file, the index entry and the upload item, and
// the participants' source that the capture reports.
//
// One lifecycle lock covers a start from its index entry to its last step and
// the whole finish, so the two never interleave. Every other lock (recorder
// slot, recording state, index, queue) is taken alone and never across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/src/base/app_error.h"
#include "core/src/audio/peserta_sumber.h"
#include "core/src/audio/sinks.h"
#include "core/src/base/events.h"
#include "core/src/base/file_system.h"
#include "core/src/base/guarded.h"
#include "core/src/base/json.h"
#include "core/src/detection/detected_meeting.h"
#include "core/src/detection/mic_permission.h"
#include "core/src/settings/pengaturan.h"
#include "core/src/recordings/rekaman_lokal.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"
#include "core/src/account/session.h"
#include "core/src/recordings/unggah.h"
#include "platform/api/audio.h"
#include "src/recording/capture_threads.h"
#include "src/recording/devices.h"
#include "src/recording/recording_state.h"
#include "src/live/live_control.h"

namespace talvoro {

// The first meeting whose `id` or `app_id` equals `appid`; none for an
// absent text or an empty list.
const RecordingMeeting* find_detected_meeting(const std::optional<std::string>& appid,
                                              const std::vector<RecordingMeeting>& meetings);
// That meeting, else the first of the list.
const RecordingMeeting* choose_meeting(const std::optional<std::string>& appid,
                                       const std::vector<RecordingMeeting>& meetings);
// The title argument when it holds a non-space character (untrimmed), else
// "Rapat {nama}", else "Rapat tanpa judul".
std::string recording_title(const std::optional<std::string>& title, const RecordingMeeting* meeting);
bool is_browser_source(const RecordingMeeting* meeting);

struct ParticipantSource {
  PesertaSumber peserta_sumber = PesertaSumber::suara_pc;
  bool jatuh_ke_suara_pc = false;
};
ParticipantSource choose_participant_source(PesertaSumber setting, std::optional<std::uint32_t> pid,
                                            bool process_loopback_works);

// "rec-{unix seconds}-{12 lower-case hex digits}".
std::string make_recording_id(std::int64_t epoch_ms, std::span<const std::uint8_t, 6> random);

struct StartRequest {
  std::optional<std::string> appid;
  std::optional<std::string> title;
  std::optional<bool> live;
};
// The argument check of `recording_start` (the bridge has checked the types):
// a bad appid or a title over 200 characters is invalid_input.
AppResult<StartRequest> parse_start_request(const Json& args);

// The shell's side of a start and a finish; an empty one is skipped.
struct RecorderShell {
  std::function<void()> hide_pill;
  std::function<void()> show_live_panel;
  std::function<void(bool)> set_tray_recording;
  std::function<void()> clear_pill_state;
  std::function<void()> clear_stop_suggestion;
  // A desktop notification; may be called from a capture thread.
  std::function<void(std::string_view title, std::string_view body)> notify;
};

// The backend as the start uses it.
struct RecorderBackend {
  std::function<rt::Task<AppResult<JsonFetch>>(std::string path)> get;  // authorised GET without ETag
  BackendPost post;
  std::function<void(bool)> set_net_online;
  std::function<void()> session_expired;  // notify_session_expired_once
};

// Opens the recording file's encoder (headers written and flushed).
using EncoderFactory = std::function<Result<std::unique_ptr<audio::EncoderSink>>(const fs::path& path)>;
Result<std::unique_ptr<audio::EncoderSink>> open_ogg_opus_encoder(FileSystem& files, const fs::path& path);

struct RecorderDeps {
  rt::Runtime& runtime;  // its time source is the recorder's clock
  platform::AudioPlatform& audio;
  FileSystem& files;
  EventSink& events;
  Guarded<RecordingsIndex>& index;
  Guarded<UploadQueue>& queue;
  rt::Notify& upload_wakeup;
  rt::BusyGate& busy_gate;
  std::atomic<bool>& start_in_progress;
  LiveController& live;
  MicPermissionCell& permission;
  std::function<Pengaturan()> settings{};
  std::function<std::optional<std::string>()> current_user_id{};
  std::function<MicPermission()> mic_permission_status{};  // empty: the cell's value
  std::function<std::vector<RecordingMeeting>()> detected_meetings{};
  RecorderShell shell{};
  RecorderBackend backend{};
  EncoderFactory open_encoder{};  // empty: open_ogg_opus_encoder through `files`
  std::function<void(std::span<std::uint8_t>)> random{};  // empty: the OS source
  std::chrono::milliseconds probe_bound{3000};
  std::chrono::milliseconds pass_interval{100};
  // How often a stream lost midway is looked for again.
  std::chrono::milliseconds reopen_interval{1000};
};

inline constexpr std::string_view kStartFailedText = "Gagal memulai perekaman audio.";
inline constexpr std::string_view kNoCaptureText =
    "Tidak ada suara yang bisa direkam: mikrofon dan suara peserta tidak bisa dibuka. "
    "Periksa perangkat audio lalu coba lagi.";
// Sent when a stream of a running recording ended and was not found again
// within a few seconds; the recording goes on and takes it up again when it
// comes back.
inline constexpr std::string_view kStreamLostEvent = "recording:stream_lost";
inline constexpr std::string_view kStopFailedText = "Gagal menghentikan perekaman.";
// How long the quit waits for the microphone-test and test-tone threads.
inline constexpr std::chrono::milliseconds kDeviceThreadsQuitBound{3000};

class Recorder {
 public:
  explicit Recorder(RecorderDeps deps);
  // Finishes a running recording so its thread is joined and its file complete.
  ~Recorder();
  // The program is quitting: every start is refused from here on, a start
  // already under way ends at its next step (a late backend reply included)
  // without opening a stream or writing anything, and a microphone test and a
  // running recording are finished; it returns once the microphone-test and
  // test-tone threads have ended (bounded). Blocking.
  void shut_down();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The asynchronous start of `recording_start`, the tray and the shortcut.
  rt::Task<AppResult<RecordingStateSnapshot>> start_recording(StartRequest request);
  // The local half, on the blocking pool.
  AppResult<RecordingStateSnapshot> start_recording_blocking(const StartRequest& request, const LiveStartPlan& plan);

  RecordingStateSnapshot recording_status();
  bool is_recording();
  // The `kunci` of the meeting the running recording was started from.
  std::optional<std::string> recorder_kunci();
  AppResult<RecordingStateSnapshot> pause();
  AppResult<RecordingStateSnapshot> resume();

  // Blocking. The completed entry; none when nothing was recording or the
  // recording has no index entry. Asked while a start is under way and has
  // not made its recording yet, the finish is left to that start, which ends
  // the recording right after making it.
  AppResult<std::optional<EntriRekaman>> finish_recording();
  // `recording_stop`: the finish on the blocking pool.
  rt::Task<AppResult<std::optional<EntriRekaman>>> recording_stop();
  // The finish for callers that drop its result (sign-out, tray, shortcut,
  // the ticker at the plan's limit): spawned on the runtime, returns at once.
  rt::TaskHandle spawn_finish();

  // What the participants' capture of recording `id` got.
  void set_loopback_status(const std::string& id, audio::PesertaSumberCell& cell, PesertaSumber source,
                           bool fallback);

  AudioDevices& devices() { return devices_; }
  LoopbackSupportCache& loopback() { return loopback_; }
  MicPermission mic_permission_status();

 private:
  struct Active;
  class LevelEvents;
  class LiveSide;
  struct StartChoice;
  // The blocking start's steps, in their order.
  AppResult<std::string> check_start_allowed();  // the signed-in user
  StartChoice choose_what_to_record(const StartRequest& request);
  std::string new_recording_id();
  AppResult<fs::path> add_index_entry(const std::string& id, const StartChoice& c, std::int64_t mulai_ms,
                                      const std::string& user, const LiveStartPlan& plan);
  void remove_index_entry(const std::string& id);
  AppResult<std::unique_ptr<audio::EncoderSink>> open_recording_file(const fs::path& path);
  audio::RecordingThreadArgs capture_args(const Active& active, const StartChoice& c,
                                          std::unique_ptr<audio::EncoderSink> encoder,
                                          std::shared_ptr<audio::PesertaSumberCell> cell);
  void set_recording_state(const std::string& id, const StartChoice& c, std::int64_t mulai_ms);
  bool start_capture_thread(Active& active, audio::RecordingThreadArgs args,
                            std::shared_ptr<audio::PesertaSumberCell> cell);
  void show_the_recording();
  // Plan and quota, the backend meeting, then the live session when one is
  // wanted and allowed; all of it `user`'s.
  rt::Task<AppResult<LiveStartPlan>> plan_the_start(const RecordingMeeting* meeting, std::string title,
                                                    bool live_wanted, std::string user);
  void tell_stream_lost(const std::string& id, audio::LostStream which, bool other_missing);
  std::optional<std::uint64_t> written_seconds(const std::string& id, const RecordingsIndex& index);
  void emit_state(const RecordingStateSnapshot& s);
  std::uint64_t running_seconds();

  bool closed() const { return closed_.load(); }

  RecorderDeps d_;
  // d_.backend for the start: every reply is dropped once the recorder closed.
  RecorderBackend start_backend_;
  std::atomic<bool> closed_{false};
  // The number of the latest start, and of the start that a finish found
  // under way with nothing recording yet: that start ends its recording as
  // soon as it exists.
  std::atomic<std::uint64_t> start_number_{0};
  std::atomic<std::uint64_t> stop_asked_during_start_{0};
  std::unique_ptr<LiveSide> live_side_;
  LoopbackSupportCache loopback_;
  AudioDevices devices_;

  std::mutex lifecycle_m_;
  std::mutex slot_m_;
  std::unique_ptr<Active> slot_;
  std::mutex state_m_;
  RecordingStateSnapshot state_;
};

}  // namespace talvoro
