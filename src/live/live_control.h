// Live transcription of the running recording: the application's one
// `LiveController`, which holds the live state, the `LiveStream` of the
// running recording (channel queues and tasks, stop flags, the session's live
// budget, the channel states), the generation counter that tells stale live
// work from current work, the closes still owed to the backend, the
// recording position and the live seconds streamed.
//
// It starts live (`start_live`) and stops it (`stop_live`) while the
// recording goes on, pauses and resumes it with the recording, keeps the
// time-dependent figures current once a second (the ticker, with the
// session's heartbeat), marks moments and winds everything down at the
// recording's finish.
//
// Threads: `push_pcm_frames` comes from the recording thread, the commands
// from the dispatching thread, the tasks (start, ticker, channels, closes,
// heartbeats) from the runtime thread. Three ordinary locks (state, stream,
// owed closes) are taken one at a time and never across a wait; where a live
// start checks that no stop came in between (before "connecting" and before
// it shows its session) the stream lock is taken inside the state lock, never
// the other way round. Events are sent after every lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/account/session.h"
#include "core/src/audio/sinks.h"
#include "core/src/base/app_error.h"
#include "core/src/base/events.h"
#include "core/src/base/json.h"
#include "core/src/live/draf.h"
#include "core/src/live/live_session.h"
#include "core/src/live/live_state.h"
#include "core/src/live/live_telemetry.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"

namespace talvoro {

inline constexpr std::size_t kLiveQueueBlocks = 64;
inline constexpr rt::Duration kLiveCloseRetry = std::chrono::seconds(10);
inline constexpr rt::Duration kLiveTick = std::chrono::seconds(1);
inline constexpr rt::Duration kChannelStopBound = std::chrono::seconds(5);
inline constexpr std::uint32_t kLiveReconnectMaxAttempts = 5;
inline constexpr std::string_view kLiveNoticeText = "Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.";
inline constexpr std::string_view kLiveSessionActiveText =
    "Sesi transkrip live lain masih aktif di perangkat lain. Rekaman tetap berjalan; notulen dibuat setelah rapat "
    "selesai.";
inline constexpr std::string_view kNoRecordingText = "Tidak ada rekaman berjalan.";

// The plan, quota and live-session figures of one recording start.
struct LiveStartPlan {
  std::optional<std::uint64_t> max_session_seconds;
  std::optional<std::uint64_t> quota_seconds;
  std::optional<std::uint64_t> live_budget_seconds;
  std::vector<LiveChannelConfig> channels;  // one per channel key of the opened session
  std::optional<std::string> meeting_id;
  std::optional<std::string> live_session_id;
  std::optional<std::string> provider;
  std::optional<std::string> error_message;
  // The user the start was made for: the recording and its live session are theirs.
  std::optional<std::string> owner;
  double quota_multiplier = 1.0;
  std::uint32_t keys_issued = 1;
  std::uint32_t max_keys_per_session = kDefaultMaxKeysPerSession;
  bool live_available = true;
  std::optional<LiveUnavailableReason> live_unavailable_reason;
  LiveStatus live_status = LiveStatus::off;
};

// The plan when the backend's figures could not be read.
LiveStartPlan plan_without_backend_figures(bool live_wanted);
// Status "unavailable", reason provider_unavailable, live not available and
// the notice text (an earlier message replaced).
void live_unavailable_notice(LiveStartPlan& plan);

// One block for a live channel: its first sample's position in 16 kHz
// samples since the recording started (pauses not counted) and the
// channel's 16-bit mono samples.
struct PcmChunk {
  std::uint64_t start = 0;
  std::vector<std::int16_t> samples;
};
using PcmQueue = rt::BoundedQueue<PcmChunk>;

// The live runtime of one recording. Lives in the controller's stream slot
// and is read and changed only under the stream lock (`with_stream`).
struct LiveStream {
  std::optional<std::uint64_t> live_budget_seconds;  // the open session's
  std::vector<rt::TaskHandle> channel_tasks;
  // Set at the first connect of the session's channels, together with
  // `streaming_started`; until then no live second counts.
  rt::Instant stream_start{};
  bool streaming_started = false;
  std::shared_ptr<std::atomic<bool>> channel_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ticker_stop = std::make_shared<std::atomic<bool>>(false);
  // Temporary keys issued for the session, shared by its channel tasks.
  std::shared_ptr<std::atomic<std::uint32_t>> keys_issued = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Lets the end of the whole session be handled once.
  std::shared_ptr<std::atomic<bool>> session_ended = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation = 0;
  // The senders; none for a channel without a key, or once live stopped.
  std::shared_ptr<PcmQueue> mic_queue;
  std::shared_ptr<PcmQueue> peserta_queue;
  rt::TaskHandle ticker;
  LiveChannelStatus mic_state;
  LiveChannelStatus peserta_state;
  std::uint32_t channel_key_count = 0;
  std::uint32_t key_limit = kDefaultMaxKeysPerSession;  // at least 1
  // Transcript segments numbered so far per channel in this recording. Kept
  // when live is started again, so a later channel task never reuses an id
  // the interface already shows.
  std::shared_ptr<std::atomic<std::uint64_t>> mic_segments = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> peserta_segments = std::make_shared<std::atomic<std::uint64_t>>(0);

  std::shared_ptr<PcmQueue>& queue(SttChannel c) { return c == SttChannel::mic ? mic_queue : peserta_queue; }
  LiveChannelStatus& channel_state(SttChannel c) { return c == SttChannel::mic ? mic_state : peserta_state; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& segments_numbered(SttChannel c) const {
    return c == SttChannel::mic ? mic_segments : peserta_segments;
  }
  // Whole seconds since the stream start once streaming started, else 0.
  std::uint64_t seconds_streamed(rt::Instant now) const;
};

class LiveController;

// What one channel task is given. It ends when `stop` is raised, its queue
// closes (live stopped or the recording finished) or it is aborted.
struct LiveChannelContext {
  LiveController* live = nullptr;
  std::string recording_id;
  std::string live_session_id;
  LiveChannelConfig config;
  rt::Instant stream_start{};  // when the stream was built: the reconnect window's base
  std::shared_ptr<PcmQueue> audio;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint32_t>> keys_issued;
  std::uint64_t generation = 0;
  std::uint32_t max_keys = kDefaultMaxKeysPerSession;
  // The stream's count of this channel's segments; none: ids start at 1.
  std::shared_ptr<std::atomic<std::uint64_t>> segments_numbered;
};
using LiveChannelBody = std::function<rt::Task<void>(LiveChannelContext)>;

// The join of stopped channel tasks: one common deadline 5 s away, then what
// is left is aborted; lowers the live-idle count (raised by the stop) at the end.
rt::Task<void> stop_live_channels(std::vector<rt::TaskHandle> tasks, rt::TimeSource* time,
                                  rt::Watch<std::size_t>* live_idle);

// Authorised backend writes (POST with a JSON body).
using BackendPost = std::function<rt::Task<AppResult<JsonReply>>(std::string path, Json body)>;

// What live transcription asks of the recording it belongs to.
class LiveRecording {
 public:
  virtual ~LiveRecording() = default;
  struct Status {
    bool running = false;        // "recording" or "paused"
    std::uint64_t seconds = 0;   // whole seconds, pauses not counted
    std::optional<std::string> title;
    std::optional<std::string> platform;
  };
  // Taken under the recorder's own locks, released at once.
  virtual Status recording_status() = 0;
  // The owner, meeting and live session in the recording's index entry; a
  // failure is ignored.
  virtual void set_recording_links(const std::string& recording_id, const std::optional<std::string>& owner,
                                   const std::optional<std::string>& meeting_id,
                                   const std::optional<std::string>& live_session_id) = 0;
  // The recording's finish on the blocking pool; the handle ends with it.
  virtual rt::TaskHandle spawn_finish() = 0;
};

struct LiveControllerDeps {
  rt::Runtime& runtime;
  EventSink& events;
  DraftLog* drafts = nullptr;  // none: no draft record is written
  BackendPost post{};          // empty: nothing is sent (a failed send, as offline)
  std::function<std::optional<std::string>()> current_user_id{};  // the owner; empty: nobody
  std::function<void(bool)> set_net_online{};
  std::function<void()> session_expired{};  // the session-expired notice, once
  std::function<void(std::string_view title, std::string_view body)> notify{};
  std::string app_version{};
  std::string os_name{};
  LiveChannelBody channel_body{};  // empty: the queue is only consumed
  rt::Watch<std::size_t>* live_idle = nullptr;  // running channel-stop tasks
};

class LiveController final : public audio::LiveSink {
 public:
  explicit LiveController(LiveControllerDeps deps);
  ~LiveController() override;

  const LiveControllerDeps& deps() const { return d_; }
  // Given once the recorder exists; before that no recording runs. Setting
  // it to null waits for calls into the old one to return.
  void set_recording(LiveRecording* recording) {
    std::unique_lock lock(recording_m_);
    recording_ = recording;
  }
  // Before the runtime stops: ends every task of the controller; the object
  // stays usable (and idle) until it is destroyed.
  void shut_down();

  // --- the recording's start, pause and finish ---

  // The live side of a new recording: resets the recording position and the
  // streamed total, replaces the live state and the live stream, makes one
  // queue and channel task per channel of an opened session and starts the
  // ticker (every recording gets one).
  void install_live_session(const std::string& recording_id, const LiveStartPlan& plan, bool is_browser_source,
                            bool show_participant_notice);
  // The live side of `recording_pause` / `recording_resume`, after the
  // recorder changed its paused flag. A resume with live wanted starts it.
  void set_paused(bool paused);
  // The finish: takes the stream out and stops it, sets the finish figures,
  // emits "live:state", writes "live_mati" and schedules the close. Returns
  // the live state's meeting and live session ids.
  struct Finished {
    std::optional<std::string> meeting_id;
    std::optional<std::string> live_session_id;
  };
  Finished finish_live(std::uint64_t durasi_detik);
  // Sign-out: the live state goes back to its start-up value; "live:state".
  void reset_live_state();

  // --- live on and off while the recording goes on ---

  // `live_set` on and the tray: asks the backend for a session and starts
  // the channels. Fails only with invalid_input (no recording) and
  // unauthorized; every other outcome is a live state.
  rt::Task<AppResult<LiveStateSnapshot>> start_live();
  // `start_live` in its own task, its result dropped.
  void start_live_task();
  // Status "off" (the user, the tray, a pause) or "live_exhausted" (the
  // budget used up, the backend's quota). An inactive state is returned
  // unchanged and nothing happens.
  LiveStateSnapshot stop_live(LiveStatus new_status);

  // --- moments ---

  // `live_mark_moment`: label null or at most 160 characters.
  AppResult<LiveMoment> mark_moment(const std::optional<std::string>& label);

  // --- for the tasks of live transcription (channel tasks included) ---

  LiveStateSnapshot live_snapshot();
  // A running recording with this id whose live status is active.
  bool is_recording_meeting(const std::string& recording_id);
  // The live state is this recording's (running or the last one ended).
  bool live_state_is_of(const std::string& recording_id);
  // No stream, or the stream belongs to `generation`.
  bool is_current_live_session(std::uint64_t generation);
  // Runs `fn(LiveStream&)` under the stream lock when the stream exists and
  // belongs to `generation`; false otherwise. `fn` must not wait nor take
  // the live-state lock.
  template <class F>
  bool with_stream(std::uint64_t generation, F&& fn) {
    std::lock_guard lock(stream_m_);
    if (!stream_ || stream_->generation != generation) return false;
    fn(*stream_);
    return true;
  }
  // Runs `fn(LiveStateSnapshot&)` under the state lock; when it returns true
  // the copy taken there is emitted as "live:state" after the lock is
  // released. Returns the copy.
  template <class F>
  LiveStateSnapshot update_live_state(F&& fn) {
    LiveStateSnapshot copy;
    bool changed = false;
    {
      std::lock_guard lock(state_m_);
      changed = fn(state_);
      copy = state_;
    }
    if (changed) emit(copy);
    return copy;
  }
  // Adds the seconds of a finished live stream to the recording's streamed
  // total; returns the new total.
  std::uint64_t add_streamed_seconds(std::uint64_t seconds);
  std::uint64_t streamed_total() const { return streamed_total_.load(); }
  // 16 kHz samples of the running recording handed over so far.
  std::uint64_t recording_position() const { return recording_position_.load(); }
  // "live_nyala" or "live_mati" at the recording position; failures ignored.
  void append_live_switch_record(const std::optional<std::string>& recording_id, bool on);
  // Owes the backend the close of a session and starts its close task,
  // retried every 10 s until confirmed (not_found and live_session_closed
  // count as closed) or refused as unauthorized (then the next live start
  // sends it). Each owed session keeps its own seconds and its user: `user`
  // when given, else the one whose sign-in opened the session, else the
  // signed-in one, else the owner of the recording last started. A close
  // goes out only while its user is signed in, so it never travels with the
  // next person's token; the retries end with the sign-in, and that user's
  // next live start sends it.
  void schedule_live_close(std::string live_session_id, std::uint64_t seconds_streamed,
                           std::optional<std::string> user = std::nullopt);
  std::map<std::string, std::uint64_t> owed_closes();
  // Status "unavailable" with `reason` and `message` while the state belongs
  // to the recording and is active, and a telemetry event; else unchanged.
  // The event goes only with `user`'s sign-in (the one whose request failed;
  // by default the one signed in now), as for `send_live_telemetry`.
  LiveStateSnapshot live_unavailable_after_retry(const std::string& recording_id,
                                                 const std::optional<std::string>& meeting_id,
                                                 LiveUnavailableReason reason, std::string telemetry_reason,
                                                 std::string_view message,
                                                 std::optional<std::string> user = std::nullopt);
  // The telemetry event of a recording start whose live session failed.
  void live_unavailable_at_start(std::optional<std::string> meeting_id, std::optional<std::string> live_session_id,
                                 std::string reason, std::uint32_t keys_issued,
                                 std::optional<std::string> user = std::nullopt);
  // Sends one telemetry event in the background while `user` (by default the
  // one signed in now) is still the one signed in; otherwise it is dropped.
  void send_live_telemetry(const LiveTelemetry& t, std::optional<std::string> user = std::nullopt);
  // The user whose sign-in opened the session (the one signed in now for a
  // session this controller did not open). Its requests go only with theirs.
  std::optional<std::string> session_owner(const std::string& live_session_id);
  std::optional<std::string> signed_in_user() { return owner(); }
  bool signed_in_as(const std::optional<std::string>& user) { return user && owner() == user; }

  // audio::LiveSink: never waits; a full or closed queue drops the block.
  void push_pcm_frames(std::uint64_t start, std::span<const std::int16_t> mic,
                       std::span<const std::int16_t> peserta) override;

 private:
  struct CloseEntry {
    std::uint64_t seconds = 0;
    std::uint64_t ticket = 0;  // the task that owns this entry
    std::optional<std::string> owner;
  };
  struct StartedChannels;

  std::shared_ptr<LiveStream> take_stream();
  // Raises the stream's channel stop flag, closes its queues, sets both
  // channel states to not started and gives its channel tasks 5 s before
  // they are aborted. Call with the stream lock held.
  void stop_live_stream(LiveStream& s);
  void emit(const LiveStateSnapshot& s);
  void spawn_channels(StartedChannels& c);
  // The spawned tasks get the controller's liveness flag as a parameter, so
  // one that first runs after the controller is gone ends at once.
  using Alive = std::shared_ptr<std::atomic<bool>>;
  rt::Task<void> close_live_session_task(Alive alive, std::string id, std::uint64_t ticket);
  rt::Task<void> live_ticker(Alive alive, std::shared_ptr<std::atomic<bool>> stop,
                             std::optional<std::uint64_t> plan_max, std::optional<std::uint64_t> month_budget);
  rt::Task<void> live_heartbeat_task(Alive alive, std::string live_session_id);
  rt::Task<void> telemetry_task(Alive alive, std::string user, Json body);
  // Notes whose sign-in opened a session; forgotten once its close is confirmed.
  void note_session_owner(const std::string& live_session_id, const std::optional<std::string>& user);
  // A confirmed close of `id` by the task holding `ticket`.
  void close_confirmed(const std::string& id, std::uint64_t ticket);
  struct CreatedMeeting {
    std::optional<std::string> meeting_id;  // none: the start ends with `state`
    LiveStateSnapshot state;
  };
  rt::Task<AppResult<CreatedMeeting>> create_meeting_for_live(std::string recording_id, std::uint64_t g);
  // The meeting the live state holds for that recording.
  std::optional<std::string> recording_meeting_id(const std::string& recording_id);
  rt::Task<AppResult<LiveStateSnapshot>> request_live_session(std::string recording_id,
                                                              std::optional<std::string> meeting_id,
                                                              std::uint64_t g);
  LiveStateSnapshot install_started_session(const std::string& recording_id,
                                            const std::optional<std::string>& meeting_id,
                                            const LiveSession& session, std::uint64_t g);
  rt::Task<void> close_owed_sessions_now();
  LiveRecording::Status recording_status();
  void set_recording_links(const std::string& recording_id, const std::optional<std::string>& meeting_id,
                           const std::optional<std::string>& live_session_id);
  rt::TaskHandle spawn_recording_finish();
  std::optional<std::string> owner();
  // Background work (closes, telemetry, heartbeats) that ends with the controller.
  void keep(rt::TaskHandle h);

  LiveControllerDeps d_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_mutex recording_m_;
  LiveRecording* recording_ = nullptr;

  // Held by a live start from before its meeting request until its answer;
  // shared with the starts that wait, so it outlives the controller for them.
  std::shared_ptr<rt::AsyncMutex> meeting_request_m_ = std::make_shared<rt::AsyncMutex>();
  std::mutex state_m_;
  LiveStateSnapshot state_;
  std::mutex stream_m_;
  std::shared_ptr<LiveStream> stream_;
  std::mutex close_m_;
  std::map<std::string, CloseEntry> owed_;
  std::optional<std::string> recording_owner_;  // who started the last recording
  std::map<std::string, std::optional<std::string>> session_owners_;
  std::uint64_t close_tickets_ = 0;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> recording_position_{0};
  std::atomic<std::uint64_t> streamed_total_{0};
  std::mutex tasks_m_;
  std::vector<rt::TaskHandle> tasks_;
};

}  // namespace talvoro
