// What the recording lifecycle needs of live transcription: the plan the
// start hands over, the session reply's reading, and the controller that
// installs a recording's live session (channel queues, channel tasks, the
// 1-second ticker), pauses it, winds it down at the finish and closes the
// backend session with retries.
//
// `LiveController` is the application's one controller. Its channel tasks
// are pluggable: without a speech-to-text channel body they only consume
// their queue, so recording never waits and nothing piles up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/app_error.h"
#include "core/src/base/guarded.h"
#include "core/src/audio/sinks.h"
#include "core/src/base/events.h"
#include "core/src/base/json.h"
#include "core/src/runtime/runtime.h"
#include "core/src/runtime/sync.h"
#include "core/src/account/session.h"
#include "core/src/live/draf.h"
#include "core/src/live/live_state.h"

namespace talvoro {

inline constexpr std::size_t kLiveQueueBlocks = 64;
inline constexpr rt::Duration kLiveCloseRetry = std::chrono::seconds(10);
inline constexpr rt::Duration kLiveTick = std::chrono::seconds(1);
inline constexpr rt::Duration kChannelStopBound = std::chrono::seconds(5);
inline constexpr std::string_view kLiveNoticeText = "Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.";
inline constexpr std::string_view kLiveSessionActiveText =
    "Sesi transkrip live lain masih aktif di perangkat lain. Rekaman tetap berjalan; notulen dibuat setelah rapat "
    "selesai.";

struct LiveKey {
  SttChannel channel = SttChannel::mic;
  std::string key;
  bool operator==(const LiveKey&) const = default;
};

// The plan, quota and live-session figures of one recording start.
struct LiveStartPlan {
  std::optional<std::uint64_t> max_session_seconds;
  std::optional<std::uint64_t> quota_seconds;
  std::optional<std::uint64_t> live_budget_seconds;
  std::vector<LiveKey> keys;
  std::optional<std::string> meeting_id;
  std::optional<std::string> live_session_id;
  std::optional<std::string> provider;
  std::optional<std::string> error_message;
  double quota_multiplier = 1.0;
  std::uint32_t keys_issued = 0;
  std::uint32_t max_keys_per_session = 20;
  bool live_available = true;
  std::optional<LiveUnavailableReason> live_unavailable_reason;
  LiveStatus live_status = LiveStatus::off;
};

// The plan when the backend's figures could not be read.
LiveStartPlan plan_without_backend_figures(bool live_wanted);
// Status "unavailable", reason provider_unavailable, live not available and
// the notice text (an earlier message replaced).
void live_unavailable_notice(LiveStartPlan& plan);

// The reply of POST /api/desktop/v1/live/sessions.
struct LiveSession {
  std::optional<std::string> session_id;
  std::optional<std::string> provider;
  bool ws_url_accepted = false;
  std::optional<std::uint64_t> max_session_seconds;
  std::uint32_t keys_issued = 1;
  std::uint32_t max_keys_per_session = 20;
  std::vector<LiveKey> keys;  // read only when the address was accepted
};
LiveSession parse_live_session(const Json& reply);
// A "wss://" address of clean text whose host is on the provider allow-list.
bool live_ws_url_is_allowed(std::string_view url);

// One block for a live channel: its first sample's position in 16 kHz
// samples and the channel's 16-bit mono samples.
struct PcmChunk {
  std::uint64_t offset = 0;
  std::vector<std::int16_t> samples;
};
using PcmQueue = rt::BoundedQueue<PcmChunk>;

// Authorised backend writes (POST with a JSON body).
using BackendPost = std::function<rt::Task<AppResult<JsonReply>>(std::string path, Json body)>;

// What a channel task is given; it ends when `stop` is raised, its queue
// closes or it is aborted.
struct LiveChannelContext {
  std::string recording_id;
  std::string live_session_id;
  LiveKey key;
  rt::Instant session_start;
  std::shared_ptr<PcmQueue> queue;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> streaming_begun;
};
using LiveChannelBody = std::function<rt::Task<void>(LiveChannelContext)>;

struct LiveControllerDeps {
  rt::Runtime& runtime;
  EventSink& events;
  DraftLog* drafts = nullptr;  // the "live_nyala"/"live_mati" records; none: not written
  BackendPost post{};            // the close and the telemetry; empty: nothing is sent
  std::function<bool()> signed_in{};
  std::string app_version{};
  std::string os_name{};
  LiveChannelBody channel_body{};  // empty: the queue is only consumed
  rt::Watch<std::size_t>* live_idle = nullptr;  // running channel-stop tasks
};

class LiveController final : public audio::LiveSink {
 public:
  explicit LiveController(LiveControllerDeps deps);
  ~LiveController() override;

  // Runs at the plan's meeting limit (the finish of the recording, on the
  // blocking pool); and gives the running recording's duration.
  void set_recording_hooks(std::function<void()> finish_at_limit,
                           std::function<std::optional<std::uint64_t>()> recording_seconds);

  // The live side of a new recording: replaces the live state and the live
  // stream, makes one queue and channel task per key of an opened session and
  // starts the ticker (every recording gets one).
  void install_live_session(const std::string& recording_id, const LiveStartPlan& plan, bool is_browser_source,
                            bool show_participant_notice);

  // Pause stops live transcription (status "off", remembered for the resume);
  // resume clears the pause and asks `restart_live` when it was on.
  void set_paused(bool paused);
  void set_restart_live(std::function<void()> restart) { restart_live_ = std::move(restart); }

  // The finish: takes the stream out and stops it, sets the finish figures,
  // emits "live:state", writes "live_mati" and schedules the close. Returns
  // the live state's meeting and live session ids.
  struct Finished {
    std::optional<std::string> meeting_id;
    std::optional<std::string> live_session_id;
  };
  Finished finish_live(std::uint64_t durasi_detik);

  // Closes the backend session with retries every 10 s until it is closed
  // (not_found and live_session_closed count as closed) or the sign-in is
  // refused; returns at once.
  void schedule_live_close(std::string live_session_id, std::uint64_t seconds_streamed);
  // The telemetry event "live_unavailable" from the start; fire and forget.
  void live_unavailable_at_start(std::optional<std::string> meeting_id, std::optional<std::string> live_session_id,
                                 std::string reason, std::uint32_t keys_issued);

  LiveStateSnapshot live_snapshot();
  // Sign-out: the live state goes back to its start-up value; "live:state".
  void reset_live_state();
  std::optional<std::string> pending_close();
  // Samples per channel handed over so far (16 kHz).
  std::uint64_t samples_streamed() const { return samples_streamed_.load(); }

  // audio::LiveSink: never waits; a full or closed queue drops the block.
  void push_pcm_frames(std::uint64_t offset, std::span<const std::int16_t> mic,
                       std::span<const std::int16_t> peserta) override;

 private:
  struct Stream;
  std::shared_ptr<Stream> take_stream();
  // Raises the stream's flags, closes its queues and gives its channel tasks
  // 5 s before they are aborted. Returns the seconds streamed.
  std::uint64_t stop_stream(Stream& s);
  void emit(const LiveStateSnapshot& s);
  void append_switch(const std::optional<std::string>& recording_id, bool on);
  // Background work (closes, telemetry) that ends with the controller.
  void keep(rt::TaskHandle h);

  LiveControllerDeps d_;
  std::function<void()> finish_at_limit_;
  std::function<std::optional<std::uint64_t>()> recording_seconds_;
  std::function<void()> restart_live_;

  std::mutex state_m_;
  LiveStateSnapshot state_;
  std::mutex stream_m_;
  std::shared_ptr<Stream> stream_;
  std::shared_ptr<Guarded<std::optional<std::string>>> pending_close_ =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> samples_streamed_{0};
  std::mutex tasks_m_;
  std::vector<rt::TaskHandle> tasks_;
};

}  // namespace talvoro
