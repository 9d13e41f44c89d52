/*
 * Runs the live side of a recording: it opens and closes backend live sessions, feeds audio to the
 * channel tasks and keeps the live state that listeners are told about. Audio enters through
 * push_pcm_frames and goes into one queue per channel, from which the spawned channel tasks read.
 * A start, a stop and an installed session each take a fresh number from generation_, and work
 * that finds another number on the stream knows it was overtaken. Coroutines hold a copy of alive_
 * and must test it after a co_await before touching the controller, which may be gone by then.
 * Sessions to be closed stay in owed_ until the backend confirms, so a failed close can be sent
 * again.
 */
#include "src/live/live_control.h"

#include <algorithm>

#include "core/src/account/web_url.h"
#include "core/src/live/live_moment.h"
#include "core/src/live/live_tick.h"

namespace talvoro {

// Builds a plan with no session id and no channels, so install_live_session starts the ticker but
// no channel task. Live still counts as available: the status is offline_local if live was wanted
// and off if not, and start_live accepts both as a starting point.
LiveStartPlan plan_without_backend_figures(bool live_wanted) {
  LiveStartPlan p;
  p.live_available = true;
  p.live_status = live_wanted ? LiveStatus::offline_local : LiveStatus::off;
  return p;
}

// Turns an existing plan into a "live unavailable" one in place. Status, reason, availability and
// message change together because install_live_session copies each of them into the state as it
// stands.
void live_unavailable_notice(LiveStartPlan& plan) {
  plan.live_status = LiveStatus::unavailable;
  plan.live_unavailable_reason = LiveUnavailableReason::provider_unavailable;
  plan.live_available = false;
  plan.error_message = std::string(kLiveNoticeText);
}

// Whole seconds since streaming began, rounded down: 2.9 s gives 2. The guard returns 0 before
// streaming has started, and also when now is not past the start, where the negative difference
// would become a huge unsigned number in the cast.
std::uint64_t LiveStream::seconds_streamed(rt::Instant now) const {
  if (!streaming_started || now <= stream_start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - stream_start).count());
}

namespace {

constexpr std::string_view kSessionsPath = "/api/desktop/v1/live/sessions";
constexpr std::string_view kLiveExhaustedTitle = "Kuota live habis";
constexpr std::string_view kLiveExhaustedBody = "Live berhenti. Rekaman tetap berjalan.";
constexpr std::string_view kUntitledMeeting = "Rapat tanpa judul";
constexpr rt::Duration kHeartbeatEvery = std::chrono::seconds(60);
// A longer pause between two ticks is the computer sleeping, not streaming.
constexpr rt::Duration kSleepGap = std::chrono::seconds(30);

// The statuses from which a live start may begin: live is off, gone or
// waiting to come back.
bool live_may_start_from(LiveStatus s) {
  // Statuses not listed, such as connecting, live or finished, take the default and refuse a
  // start. A newly added status is therefore refused until it is listed here.
  switch (s) {
    case LiveStatus::reconnecting:
    case LiveStatus::unavailable:
    case LiveStatus::offline_local:
    case LiveStatus::tanpa_live:
    case LiveStatus::off:
    case LiveStatus::live_exhausted:
      return true;
    default:
      return false;
  }
}

// Errors that mean the backend has no open session under this id. They end a close just as a
// success does; otherwise close_live_session_task would keep retrying a close that can't succeed.
bool counts_as_closed(const AppError& e) {
  return e.code == AppErrorCode::not_found || e.code == AppErrorCode::live_session_closed;
}

// Without a speech-to-text body a channel still takes its audio, so nothing
// piles up while the recording runs.
rt::Task<void> consume_channel(LiveChannelContext c) {
  // The flag is tested before each receive and an empty result ends the loop, so the task stops
  // both when it is told to and when its queue has nothing more to give.
  for (;;) {
    if (c.stop->load()) co_return;
    auto chunk = co_await c.audio->recv();
    if (!chunk) co_return;
  }
}

// Builds the address of an action on one session: id "abc" with "close" gives
// /api/desktop/v1/live/sessions/abc/close. The id is encoded because it comes from the backend and
// must stay a single path segment.
std::string session_path(std::string_view id, std::string_view what) {
  return std::string(kSessionsPath) + "/" + path_segment_encode(id) + "/" + std::string(what);
}

Json close_body(std::uint64_t seconds) {
  Json body = Json::object();
  body["secondsStreamed"] = seconds;
  return body;
}

}  // namespace

// Ends a set of channel tasks, politely first and then by force. One deadline covers the whole set
// rather than each task, so the waiting for a voluntary end lasts at most kChannelStopBound
// however many tasks there are.
rt::Task<void> stop_live_channels(std::vector<rt::TaskHandle> tasks, rt::TimeSource* time,
                                  rt::Watch<std::size_t>* live_idle) {
  const auto deadline = time->now() + kChannelStopBound;
  for (auto& t : tasks) {
    const auto now = time->now();
    // Once the deadline has passed, the remaining tasks are aborted without a wait. The test also
    // keeps the time left, deadline - now, above zero.
    const bool ended = now < deadline && co_await t.join_for(*time, deadline - now);
    if (!ended) {
      t.abort();
      // Joined even after the abort, so live_idle below is lowered only when the task has really
      // ended.
      co_await t.join();
    }
  }
  // Pays back the increment made in stop_live_stream. start_live waits for this count to reach
  // zero before it asks for a new session. The count is held at 0 because one step below would
  // wrap to the largest size_t.
  if (live_idle) live_idle->modify([](std::size_t& n) { n = n > 0 ? n - 1 : 0; });
}

// The channel tasks a live start or a recording start is about to spawn.
struct LiveController::StartedChannels {
  // Filled before the stream is published and spawned after it, because spawn_channels looks up
  // the generation below in the published stream.
  std::vector<LiveChannelContext> contexts;
  std::uint64_t generation = 0;
};

LiveController::LiveController(LiveControllerDeps deps) : d_(std::move(deps)), state_(initial_live_state()) {}

LiveController::~LiveController() { shut_down(); }

// Ends the background work without waiting for it. The order matters: alive_ goes false first,
// then the kept tasks are aborted, then the stream's own. Live sessions are not closed here. A
// second call finds no stream left to stop.
void LiveController::shut_down() {
  // Tasks resumed after this point (a completion queued before their abort)
  // see it and end without touching the controller.
  alive_->store(false);
  {
    std::lock_guard lock(tasks_m_);
    for (auto& t : tasks_) t.abort();
  }
  if (auto s = take_stream()) {
    s->ticker_stop->store(true);
    s->ticker.abort();
    s->channel_stop->store(true);
    for (auto& t : s->channel_tasks) t.abort();
  }
}

// Remembers a task so that shut_down can abort it. Finished handles are dropped on each call,
// which keeps the list from growing with every heartbeat and telemetry message during a long
// recording.
void LiveController::keep(rt::TaskHandle h) {
  std::lock_guard lock(tasks_m_);
  std::erase_if(tasks_, [](const rt::TaskHandle& t) { return t.finished(); });
  tasks_.push_back(std::move(h));
}

void LiveController::emit(const LiveStateSnapshot& s) { emit_live_state(d_.events, s); }

// With no recording attached this returns a default Status rather than failing, so callers need no
// separate null check.
LiveRecording::Status LiveController::recording_status() {
  std::shared_lock lock(recording_m_);
  return recording_ ? recording_->recording_status() : LiveRecording::Status{};
}

void LiveController::set_recording_links(const std::string& recording_id, const std::optional<std::string>& meeting_id,
                                         const std::optional<std::string>& live_session_id) {
  // The signed-in user is read before recording_m_ is taken, so the callback behind owner() does
  // not run under that lock.
  const auto who = owner();
  std::shared_lock lock(recording_m_);
  if (recording_) recording_->set_recording_links(recording_id, who, meeting_id, live_session_id);
}

rt::TaskHandle LiveController::spawn_recording_finish() {
  std::shared_lock lock(recording_m_);
  return recording_ ? recording_->spawn_finish() : rt::TaskHandle{};
}

// Without a current_user_id callback nobody counts as signed in.
std::optional<std::string> LiveController::owner() {
  return d_.current_user_id ? d_.current_user_id() : std::nullopt;
}

LiveStateSnapshot LiveController::live_snapshot() {
  std::lock_guard lock(state_m_);
  return state_;
}

// Tells whether work for this recording is still worth finishing: it runs, the state still belongs
// to it and live is not over. Asked again after a wait, since the recording may have ended or been
// replaced meanwhile. The two locks are taken one after the other, not nested.
bool LiveController::is_recording_meeting(const std::string& recording_id) {
  if (!recording_status().running) return false;
  std::lock_guard lock(state_m_);
  return state_.recording_id == recording_id && live_status_is_active(state_.status);
}

std::optional<std::string> LiveController::recording_meeting_id(const std::string& recording_id) {
  std::lock_guard lock(state_m_);
  return state_.recording_id == recording_id ? state_.meeting_id : std::nullopt;
}

bool LiveController::live_state_is_of(const std::string& recording_id) {
  std::lock_guard lock(state_m_);
  return state_.recording_id == recording_id;
}

// With no stream at all the answer is true, because no newer start can have taken over. Callers
// that need an existing stream, such as install_started_session, must test stream_ themselves.
bool LiveController::is_current_live_session(std::uint64_t generation) {
  std::lock_guard lock(stream_m_);
  return !stream_ || stream_->generation == generation;
}

// fetch_add returns the value from before the addition, so the seconds are added once more to give
// the new total: 40 already counted plus 25 returns 65.
std::uint64_t LiveController::add_streamed_seconds(std::uint64_t seconds) {
  return streamed_total_.fetch_add(seconds) + seconds;
}

void LiveController::append_live_switch_record(const std::optional<std::string>& recording_id, bool on) {
  if (!d_.drafts || !recording_id) return;
  // The position counts samples, 16 to the millisecond, so position 48000 is written as 3000 ms.
  const std::uint64_t ms = recording_position_.load() / 16;
  const DraftRecord r = on ? DraftRecord{draft::LiveNyala{ms}} : DraftRecord{draft::LiveMati{ms}};
  (void)d_.drafts->append_draft_record(*recording_id, r);
}

// Moves the stream out under the lock, so just one caller gets it. A finish and a shutdown that
// meet cannot both stop the same stream; the later one receives null.
std::shared_ptr<LiveStream> LiveController::take_stream() {
  std::lock_guard lock(stream_m_);
  return std::exchange(stream_, nullptr);
}

// --- audio ---

void LiveController::push_pcm_frames(std::uint64_t start, std::span<const std::int16_t> mic,
                                     std::span<const std::int16_t> peserta) {
  // The position is the end of the longer of the two blocks: start 16000 with 320 mic and 160
  // peserta samples gives 16320. It is stored before the stream check so that it also moves on
  // while live is off; switch records and session requests read it.
  recording_position_.store(start + std::max(mic.size(), peserta.size()));
  std::lock_guard lock(stream_m_);
  if (!stream_) return;
  // The samples are copied because the span belongs to the caller. The result of try_send is
  // ignored: the audio path must not wait for a slow channel while it holds stream_m_.
  if (stream_->mic_queue) (void)stream_->mic_queue->try_send({start, std::vector<std::int16_t>(mic.begin(), mic.end())});
  if (stream_->peserta_queue)
    (void)stream_->peserta_queue->try_send({start, std::vector<std::int16_t>(peserta.begin(), peserta.end())});
}

// --- stopping ---

void LiveController::stop_live_stream(LiveStream& s) {
  // The flag is set before the queues close, so a task woken by the closing queue already sees
  // that it has to end.
  s.channel_stop->store(true);
  for (auto* q : {&s.mic_queue, &s.peserta_queue}) {
    if (*q) (*q)->close();
    q->reset();
  }
  s.mic_state = {};
  s.peserta_state = {};
  auto tasks = std::exchange(s.channel_tasks, {});
  if (tasks.empty()) return;
  // Counted before the spawn. Done afterwards, a start could see zero while the old channels are
  // still running. With no tasks the function has returned above, so the count is not raised
  // without someone to lower it.
  if (d_.live_idle) d_.live_idle->modify([](std::size_t& n) { ++n; });
  d_.runtime.spawn(stop_live_channels(std::move(tasks), &d_.runtime.time(), d_.live_idle));
}

// Switches live off while the recording goes on, and returns the resulting state. The stream is
// stopped first, then the state changes, and only after the locks are released do the listeners,
// the draft and the backend hear of it.
LiveStateSnapshot LiveController::stop_live(LiveStatus new_status) {
  // fetch_add hands back the old value, which serves as this stop's own number. If the counter
  // stands at 7 and the stream carries 6, the stream becomes 7 and the counter 8, and work holding
  // 6 is stale.
  const std::uint64_t g = generation_.fetch_add(1);
  std::uint64_t seconds = 0;
  {
    std::lock_guard lock(stream_m_);
    if (stream_) {
      // A channel task or a live start still running now sees it is stale.
      stream_->generation = g;
      // Measured before the stream is stopped and kept in a local, since the same figure goes into
      // the running total and into the close request.
      seconds = stream_->seconds_streamed(d_.runtime.time().now());
      stop_live_stream(*stream_);
    }
  }
  LiveStateSnapshot copy;
  std::optional<std::string> session;
  {
    std::lock_guard lock(state_m_);
    if (!live_status_is_active(state_.status)) return state_;
    const LiveStateSnapshot before = state_;
    // Taking the id out of the state makes this stop the one that closes the session. A second
    // stop finds none, so it adds no seconds and sends no close.
    session = std::exchange(state_.live_session_id, std::nullopt);
    state_.status = new_status;
    state_.live_remaining_seconds.reset();
    state_.live_quota_warning = false;
    state_.live_on_resume = false;
    state_.live_unavailable_reason.reset();
    state_.reconnect_attempt = 0;
    state_.error_message.reset();
    if (session) state_.live_used_seconds = add_streamed_seconds(seconds);
    // Live already off (a second "off"): nothing to tell anyone.
    if (!session && state_ == before) return state_;
    copy = state_;
  }
  emit(copy);
  if (new_status == LiveStatus::live_exhausted && d_.notify) d_.notify(kLiveExhaustedTitle, kLiveExhaustedBody);
  if (session) {
    append_live_switch_record(copy.recording_id, false);
    schedule_live_close(*session, seconds);
  }
  return copy;
}

// --- closing backend sessions ---

void LiveController::schedule_live_close(std::string id, std::uint64_t seconds, std::optional<std::string> user) {
  std::uint64_t ticket = 0;
  const auto signed_in_now = owner();
  {
    std::lock_guard lock(close_m_);
    // A later close of the same session overwrites the entry with a higher ticket, which makes the
    // task of the earlier close give up.
    ticket = ++close_tickets_;
    if (auto it = session_owners_.find(id); !user && it != session_owners_.end()) user = it->second;
    if (auto it = owed_.find(id); !user && it != owed_.end()) user = it->second.owner;
    if (!user) user = signed_in_now;
    if (!user) user = recording_owner_;
    owed_[id] = {seconds, ticket, std::move(user)};
  }
  // Without a way to send, the entry still stays in owed_, where owed_closes can report it.
  if (!d_.post) return;
  keep(d_.runtime.spawn(close_live_session_task(alive_, std::move(id), ticket)));
}

// An unknown user is not stored, so a name noted earlier for the session is kept.
void LiveController::note_session_owner(const std::string& id, const std::optional<std::string>& user) {
  if (!user) return;
  std::lock_guard lock(close_m_);
  session_owners_[id] = user;
}

std::optional<std::string> LiveController::session_owner(const std::string& id) {
  {
    // The lock ends with this block, before the fallback calls owner() and with it the outside
    // callback.
    std::lock_guard lock(close_m_);
    if (auto it = session_owners_.find(id); it != session_owners_.end()) return it->second;
  }
  return owner();
}

// Forgets a close the backend has answered, but only if it is still the newest. If ticket 4 is in
// flight when a second close takes ticket 5, the reply to 4 erases nothing and 5 is still sent
// with its own seconds.
void LiveController::close_confirmed(const std::string& id, std::uint64_t ticket) {
  std::lock_guard lock(close_m_);
  if (auto it = owed_.find(id); it != owed_.end() && it->second.ticket == ticket) {
    owed_.erase(it);
    session_owners_.erase(id);
  }
}

std::map<std::string, std::uint64_t> LiveController::owed_closes() {
  std::lock_guard lock(close_m_);
  std::map<std::string, std::uint64_t> out;
  for (const auto& [id, e] : owed_) out[id] = e.seconds;
  return out;
}

// Sends one owed close until it is confirmed, pausing kLiveCloseRetry after a failure. The entry
// is read afresh in each round, and the task ends when it is gone or superseded, when its owner is
// no longer signed in or when the sign-in is refused.
rt::Task<void> LiveController::close_live_session_task(std::shared_ptr<std::atomic<bool>> alive, std::string id,
                                                       std::uint64_t ticket) {
  for (;;) {
    // The flag is shared, not a member read through the controller, so it can still be tested
    // after the controller is gone.
    if (!*alive) co_return;
    std::uint64_t seconds = 0;
    std::optional<std::string> user;
    {
      std::lock_guard lock(close_m_);
      auto it = owed_.find(id);
      // Closed meanwhile, or a newer close of the same session took over.
      if (it == owed_.end() || it->second.ticket != ticket) co_return;
      seconds = it->second.seconds;
      user = it->second.owner;
    }
    // Its user signed out: it stays owed for their next live start.
    if (owner() != user) co_return;
    auto r = co_await d_.post(session_path(id, "close"), close_body(seconds));
    if (!*alive) co_return;
    if (r.ok() || counts_as_closed(r.error())) {
      close_confirmed(id, ticket);
      co_return;
    }
    // Without a sign-in the close stays owed; the next live start sends it.
    if (r.error().code == AppErrorCode::unauthorized) co_return;
    co_await d_.runtime.time().sleep_for(kLiveCloseRetry);
    if (!*alive) co_return;
  }
}

// Tries each owed close once, in turn, and leaves failures owed. start_live waits for this before
// it requests a session, so closes left over from earlier failures go out first.
rt::Task<void> LiveController::close_owed_sessions_now() {
  if (!d_.post) co_return;
  const auto alive = alive_;
  std::vector<std::pair<std::string, CloseEntry>> owed;
  {
    std::lock_guard lock(close_m_);
    // Worked from a copy: the lock must not be held across a co_await, and the map may change
    // while a request runs. The ticket in the copy lets close_confirmed notice such a change.
    owed.assign(owed_.begin(), owed_.end());
  }
  for (const auto& [id, entry] : owed) {
    if (owner() != entry.owner) continue;  // another user's session
    auto r = co_await d_.post(session_path(id, "close"), close_body(entry.seconds));
    if (!*alive) co_return;
    if (r.ok() || counts_as_closed(r.error())) close_confirmed(id, entry.ticket);
  }
}

// --- telemetry ---

void LiveController::send_live_telemetry(const LiveTelemetry& t, std::optional<std::string> user) {
  // Callers pass the user the event happened to. If another user is signed in by now the message
  // is dropped, here or once more when the task runs, rather than sent under the wrong account.
  if (!user) user = owner();
  if (!d_.post || !signed_in_as(user)) return;
  LiveTelemetry full = t;
  // Version and system are filled in only where the event left them empty.
  if (full.app_version.empty()) full.app_version = d_.app_version;
  if (full.os.empty()) full.os = d_.os_name;
  keep(d_.runtime.spawn(telemetry_task(alive_, std::move(*user), live_telemetry_body(full))));
}

rt::Task<void> LiveController::telemetry_task(Alive alive, std::string user, Json body) {
  // Someone else may have signed in since the event.
  if (!*alive || !signed_in_as(user)) co_return;
  (void)co_await d_.post("/api/desktop/v1/telemetry", std::move(body));
}

// Reports that a recording began without live. Attempts and elapsed time are 0 because nothing had
// been streamed or retried yet; the number of keys already issued is passed on.
void LiveController::live_unavailable_at_start(std::optional<std::string> meeting_id,
                                               std::optional<std::string> live_session_id, std::string reason,
                                               std::uint32_t keys_issued, std::optional<std::string> user) {
  LiveTelemetry t;
  t.event = "live_unavailable";
  t.reason = std::move(reason);
  t.meeting_id = std::move(meeting_id);
  t.live_session_id = std::move(live_session_id);
  t.attempts = 0;
  t.keys_issued = keys_issued;
  t.elapsed_sec = 0;
  t.source_surface = "desktop_start";
  send_live_telemetry(t, std::move(user));
}

LiveStateSnapshot LiveController::live_unavailable_after_retry(const std::string& recording_id,
                                                               const std::optional<std::string>& meeting_id,
                                                               LiveUnavailableReason reason,
                                                               std::string telemetry_reason,
                                                               std::string_view message,
                                                               std::optional<std::string> user) {
  // Set by the lambda only when it really changed the state, so a recording that was replaced or
  // finished meanwhile keeps its state and causes no telemetry.
  bool changed = false;
  const LiveStateSnapshot copy = update_live_state([&](LiveStateSnapshot& s) {
    if (s.recording_id != recording_id || !live_status_is_active(s.status)) return false;
    s.status = LiveStatus::unavailable;
    s.live_unavailable_reason = reason;
    s.reconnect_attempt = 0;
    s.error_message = std::string(message);
    changed = true;
    return true;
  });
  if (!changed) return copy;
  LiveTelemetry t;
  t.event = "live_unavailable";
  t.reason = std::move(telemetry_reason);
  t.meeting_id = meeting_id;
  t.attempts = 0;
  t.keys_issued = 0;
  t.source_surface = "desktop_retry";
  send_live_telemetry(t, std::move(user));
  return copy;
}

// --- the recording's start, pause and finish ---

void LiveController::spawn_channels(StartedChannels& c) {
  std::vector<rt::TaskHandle> spawned;
  for (auto& ctx : c.contexts) {
    spawned.push_back(d_.runtime.spawn(d_.channel_body ? d_.channel_body(ctx) : consume_channel(ctx)));
  }
  bool stale = false;
  {
    std::lock_guard lock(stream_m_);
    if (stream_ && stream_->generation == c.generation) {
      stream_->channel_tasks = spawned;
    } else {
      stale = true;
    }
  }
  // Stopped or replaced while they were being started.
  if (stale) {
    // No stream holds these tasks, so nothing else would end them.
    for (auto& t : spawned) t.abort();
  }
}

namespace {

// One queue and the task arguments per channel; a later config for a
// channel replaces the earlier one, so no task runs without audio.
struct ChannelPlan {
  std::shared_ptr<PcmQueue> mic;
  std::shared_ptr<PcmQueue> peserta;
  std::vector<LiveChannelContext> contexts;
};

// Builds the queues and task arguments for a session without touching the controller, so the
// result can simply be thrown away if the session turns out to be stale.
ChannelPlan plan_channels(LiveController* live, const std::string& recording_id, const std::string& session_id,
                          const std::vector<LiveChannelConfig>& configs, rt::Instant noted,
                          const std::shared_ptr<std::atomic<bool>>& stop,
                          const std::shared_ptr<std::atomic<std::uint32_t>>& keys_issued, std::uint64_t generation,
                          std::uint32_t key_limit) {
  ChannelPlan p;
  for (const auto& config : configs) {
    auto q = std::make_shared<PcmQueue>(kLiveQueueBlocks);
    (config.channel == SttChannel::mic ? p.mic : p.peserta) = q;
    // Configs mic, peserta, mic leave two contexts, peserta and then the second mic. The queue
    // pointer was already replaced above, so the context and the stream share the same queue.
    std::erase_if(p.contexts, [&](const LiveChannelContext& c) { return c.config.channel == config.channel; });
    p.contexts.push_back(
        {live, recording_id, session_id, config, noted, q, stop, keys_issued, generation, key_limit});
  }
  return p;
}

// A channel without a queue keeps the default status, so it isn't shown as connecting when no task
// will ever connect it.
LiveChannelStatus connecting_if(const std::shared_ptr<PcmQueue>& q) {
  return q ? LiveChannelStatus{LiveChannelState::connecting, 0, 0} : LiveChannelStatus{};
}

}  // namespace

// Sets up live for a new recording from its plan. The order is stream, state, event, tasks:
// channel tasks and ticker look up the stream and the state, so both must be in place before
// anything is spawned. A plan without a session still gets a stream, which start_live can later
// fill.
void LiveController::install_live_session(const std::string& recording_id, const LiveStartPlan& plan,
                                          bool is_browser_source, bool show_participant_notice) {
  // A new recording counts its position and its live seconds from zero.
  recording_position_.store(0);
  streamed_total_.store(0);
  // The user named in the plan goes first, because someone else may have signed in since the
  // session was opened.
  const auto who = plan.owner ? plan.owner : owner();
  {
    std::lock_guard lock(close_m_);
    recording_owner_ = who;
  }
  if (plan.live_session_id) note_session_owner(*plan.live_session_id, who);

  auto s = std::make_shared<LiveStream>();
  s->generation = generation_.fetch_add(1);
  s->live_budget_seconds = plan.live_budget_seconds;
  s->keys_issued->store(plan.keys_issued);
  // At least one key is allowed, so a plan that says 0 gives a limit of 1.
  s->key_limit = std::max<std::uint32_t>(plan.max_keys_per_session, 1);

  StartedChannels started;
  started.generation = s->generation;
  if (plan.live_session_id && !plan.channels.empty()) {
    auto p = plan_channels(this, recording_id, *plan.live_session_id, plan.channels, d_.runtime.time().now(),
                           s->channel_stop, s->keys_issued, s->generation, s->key_limit);
    s->mic_queue = p.mic;
    s->peserta_queue = p.peserta;
    s->mic_state = connecting_if(p.mic);
    s->peserta_state = connecting_if(p.peserta);
    // Counted after duplicate configs have been dropped, so it matches the number of tasks.
    s->channel_key_count = static_cast<std::uint32_t>(p.contexts.size());
    for (auto& c : p.contexts) c.segments_numbered = s->segments_numbered(c.config.channel);
    started.contexts = std::move(p.contexts);
  }

  LiveStateSnapshot snap = initial_live_state();
  snap.status = plan.live_status;
  snap.recording_id = recording_id;
  snap.meeting_id = plan.meeting_id;
  snap.live_session_id = plan.live_session_id;
  snap.provider = plan.provider;
  snap.live_available = plan.live_available;
  snap.live_unavailable_reason = plan.live_unavailable_reason;
  snap.quota_multiplier = plan.quota_multiplier;
  snap.error_message = plan.error_message;
  snap.reconnect_max_attempts = kLiveReconnectMaxAttempts;
  snap.max_session_seconds = plan.max_session_seconds;
  snap.remaining_seconds = plan.max_session_seconds;
  snap.live_remaining_seconds = plan.live_budget_seconds;
  snap.is_browser_source = is_browser_source;
  snap.show_participant_notice = show_participant_notice;

  std::shared_ptr<LiveStream> old;
  {
    std::lock_guard lock(stream_m_);
    // The old stream is swapped out under the lock and stopped after it. Its flags are set as well
    // as its tasks aborted, so a task that is just resuming ends by itself.
    old = std::exchange(stream_, s);
  }
  if (old) {
    old->channel_stop->store(true);
    old->ticker_stop->store(true);
    old->ticker.abort();
    for (auto& t : old->channel_tasks) t.abort();
  }
  {
    std::lock_guard lock(state_m_);
    state_ = snap;
  }
  emit(snap);
  if (!started.contexts.empty()) append_live_switch_record(recording_id, true);

  spawn_channels(started);
  // The ticker runs with live off too, since it also watches the longest recording the plan
  // allows. It works on its own stop flag, so a finish can stop it before its handle is stored
  // below.
  auto ticker = d_.runtime.spawn(live_ticker(alive_, s->ticker_stop, plan.max_session_seconds, plan.quota_seconds));
  bool stale = false;
  {
    std::lock_guard lock(stream_m_);
    // Compares the stream itself rather than its generation, which a stop or a start may have
    // changed while this stream, and so its ticker, is still the right one.
    if (stream_ == s) {
      s->ticker = ticker;
    } else {
      stale = true;
    }
  }
  // The recording finished, or the next one started, meanwhile.
  if (stale) ticker.abort();
}

// A pause closes the live session and remembers that live was on; a resume starts live again with
// a new session.
void LiveController::set_paused(bool paused) {
  bool session_open = false;
  LiveStatus status = LiveStatus::idle;
  {
    std::lock_guard lock(state_m_);
    session_open = state_.live_session_id.has_value();
    status = state_.status;
  }
  bool restart = false;
  LiveStateSnapshot copy;
  if (paused) {
    const bool live_was_on = session_open || status == LiveStatus::connecting;
    // Comes before the state change below because stop_live clears live_on_resume; set earlier,
    // the wish to resume would be lost.
    if (live_was_on) (void)stop_live(LiveStatus::off);
    std::lock_guard lock(state_m_);
    state_.paused = true;
    // Otherwise a `live_set` during the pause may already have asked for it.
    if (live_was_on) state_.live_on_resume = true;
    copy = state_;
  } else {
    std::lock_guard lock(state_m_);
    // Read and cleared in one step, so one pause leads to one restart at most.
    restart = std::exchange(state_.live_on_resume, false);
    state_.paused = false;
    copy = state_;
  }
  emit(copy);
  if (restart) start_live_task();
}

// Ends live for good with the recording and returns the ids the finish needs. Unlike stop_live it
// takes the stream away, so audio arriving later is discarded, and it leaves the session id in the
// state.
LiveController::Finished LiveController::finish_live(std::uint64_t durasi_detik) {
  std::uint64_t seconds = 0;
  if (auto s = take_stream()) {
    s->ticker_stop->store(true);
    // Aborted, never joined: the ticker may be the one waiting for this finish.
    s->ticker.abort();
    seconds = s->seconds_streamed(d_.runtime.time().now());
    stop_live_stream(*s);
  }
  const LiveStateSnapshot copy = update_live_state([&](LiveStateSnapshot& s) {
    s.finish_durasi_detik = durasi_detik;
    s.finish_moments_count = s.moments.size();
    // A finish caused by a used-up quota keeps that status, so the state still tells why the
    // recording ended.
    if (s.status != LiveStatus::quota_exhausted) s.status = LiveStatus::finished;
    s.reconnect_attempt = 0;
    s.live_on_resume = false;
    s.paused = false;
    return true;
  });
  if (copy.live_session_id) {
    append_live_switch_record(copy.recording_id, false);
    schedule_live_close(*copy.live_session_id, seconds);
  }
  return {copy.meeting_id, copy.live_session_id};
}

void LiveController::reset_live_state() {
  LiveStateSnapshot copy = initial_live_state();
  {
    std::lock_guard lock(state_m_);
    state_ = copy;
  }
  emit(copy);
}

// --- live on while the recording goes on ---

void LiveController::start_live_task() {
  // The lambda captures nothing and receives its values as parameters. Parameters are copied into
  // the coroutine's frame, while captures would die with the temporary lambda and be read after
  // that.
  keep(d_.runtime.spawn(
      [](LiveController* self, std::shared_ptr<std::atomic<bool>> alive) -> rt::Task<void> {
        if (*alive) (void)co_await self->start_live();
      }(this, alive_)));
}

// Switches live on during a recording: stop what is left, wait for the old channels, send owed
// closes, make sure there is a meeting, then request a session. Each step may wait, so the checks
// are repeated after it. Being overtaken is no error; the current state is returned instead.
rt::Task<AppResult<LiveStateSnapshot>> LiveController::start_live() {
  if (!recording_status().running) co_return fail(AppErrorCode::invalid_input, kNoRecordingText);

  std::optional<std::string> recording_id;
  std::optional<std::string> meeting_id;
  bool session_open = false;
  LiveStateSnapshot copy;
  bool waits_for_resume = false;
  {
    std::lock_guard lock(state_m_);
    if (!live_may_start_from(state_.status)) co_return state_;  // starting, running or over
    if (!state_.recording_id) co_return fail(AppErrorCode::invalid_input, kNoRecordingText);
    // While paused the wish is only noted, and set_paused carries it out on resume.
    if (state_.paused) {
      state_.live_on_resume = true;
      waits_for_resume = true;
    }
    recording_id = state_.recording_id;
    meeting_id = state_.meeting_id;
    session_open = state_.live_session_id.has_value();
    copy = state_;
  }
  if (waits_for_resume) {
    emit(copy);
    co_return copy;
  }
  // A start from reconnecting, for example, can still find a session in the state. It is closed
  // first so that its seconds are counted and the recording does not hold two.
  if (session_open) (void)stop_live(LiveStatus::off);

  // From here the stream carries this start's number. A start still waiting for a reply finds its
  // own number gone and withdraws.
  const std::uint64_t g = generation_.fetch_add(1);
  {
    std::lock_guard lock(stream_m_);
    if (stream_) stream_->generation = g;
  }
  // "connecting" only while nothing stopped live or ended the recording
  // since: a stop in between would otherwise be overwritten.
  bool connecting = false;
  copy = update_live_state([&](LiveStateSnapshot& s) {
    if (s.recording_id != recording_id || !live_status_is_active(s.status) || !is_current_live_session(g))
      return false;
    s.status = LiveStatus::connecting;
    s.live_on_resume = false;
    s.reconnect_attempt = 0;
    s.error_message.reset();
    connecting = true;
    return true;
  });
  if (!connecting) co_return copy;

  const auto alive = alive_;
  // Waits until the channel tasks of earlier stops have ended, so old and new channels don't run
  // side by side.
  if (d_.live_idle) (void)co_await d_.live_idle->wait_until([](std::size_t n) { return n == 0; });
  if (!*alive) co_return copy;
  co_await close_owed_sessions_now();
  if (!*alive) co_return copy;
  if (!is_recording_meeting(*recording_id)) co_return live_snapshot();

  if (!meeting_id) {
    // One meeting request at a time: a start that overtook one still waiting
    // for the recording's meeting (live off and on again, a pause and resume)
    // takes that meeting rather than making a second that would stay empty.
    const auto meeting_lock = meeting_request_m_;
    auto held = co_await meeting_lock->lock();
    if (!*alive) co_return copy;
    if (!is_recording_meeting(*recording_id)) co_return live_snapshot();
    // Read again after the wait, because the start that held the lock before may have stored the
    // meeting.
    meeting_id = recording_meeting_id(*recording_id);
    if (!meeting_id) {
      auto created = co_await create_meeting_for_live(*recording_id, g);
      if (!*alive) co_return copy;
      if (!created.ok()) co_return fail(created.error());
      // No error and no meeting means the failure is already in the state or this start was
      // overtaken; either way the state is the answer.
      if (!created->meeting_id) co_return created->state;
      meeting_id = created->meeting_id;
    }
  }
  co_return co_await request_live_session(*recording_id, meeting_id, g);
}

rt::Task<AppResult<LiveController::CreatedMeeting>> LiveController::create_meeting_for_live(
    std::string recording_id, std::uint64_t g) {
  const LiveRecording::Status rec = recording_status();
  Json body = Json::object();
  if (rec.platform) body["platform"] = *rec.platform;
  body["title"] = rec.title ? *rec.title : std::string(kUntitledMeeting);
  // Starts out as an offline error, so a controller without a post function takes the same path as
  // a lost connection.
  AppResult<JsonReply> r = fail(offline_error());
  const auto alive = alive_;
  const auto who = owner();  // whose token the request goes with
  if (d_.post) r = co_await d_.post("/api/desktop/v1/meetings", std::move(body));
  if (!*alive) co_return CreatedMeeting{};
  auto unavailable = [&](LiveUnavailableReason reason, std::string telemetry) {
    return CreatedMeeting{std::nullopt,
                          live_unavailable_after_retry(recording_id, std::nullopt, reason, std::move(telemetry),
                                                       kLiveNoticeText, who)};
  };
  if (!r.ok()) {
    const AppError e = r.error();
    // A refused sign-in comes back as an error, and session_expired is told. Other failures are
    // put into the state and returned as a normal result.
    if (e.code == AppErrorCode::unauthorized) {
      (void)unavailable(LiveUnavailableReason::reconnect_exhausted, "permanent_error");
      if (d_.session_expired) d_.session_expired();
      co_return fail(e);
    }
    if (e.code == AppErrorCode::offline && d_.set_net_online) d_.set_net_online(false);
    // A stop or a later start took over while the request ran: its state stays.
    if (!is_current_live_session(g)) co_return CreatedMeeting{std::nullopt, live_snapshot()};
    if (e.code == AppErrorCode::offline) co_return unavailable(LiveUnavailableReason::reconnect_exhausted, "offline");
    co_return unavailable(LiveUnavailableReason::provider_unavailable, "provider_error");
  }
  if (!is_recording_meeting(recording_id)) co_return CreatedMeeting{std::nullopt, live_snapshot()};
  const Json* id = nullptr;
  // Only a text id is accepted. A reply that isn't an object, has no id or has a number there is
  // treated as a provider failure.
  if (r->body.is_object()) {
    auto it = r->body.find("id");
    if (it != r->body.end() && it->is_string()) id = &*it;
  }
  if (!id) {
    if (!is_current_live_session(g)) co_return CreatedMeeting{std::nullopt, live_snapshot()};
    co_return unavailable(LiveUnavailableReason::provider_unavailable, "provider_error");
  }
  const std::string meeting_id = id->get<std::string>();
  // A start taken over by a stop or a later start does not replace a meeting
  // the recording got meanwhile: the live session opened since belongs to it.
  bool overtaken = false;
  LiveStateSnapshot copy = update_live_state([&](LiveStateSnapshot& s) {
    if (s.recording_id != recording_id) return false;
    if (s.meeting_id && *s.meeting_id != meeting_id && !is_current_live_session(g)) {
      overtaken = true;
      return false;
    }
    s.meeting_id = meeting_id;
    return false;  // the next change of the start carries it
  });
  if (overtaken) co_return CreatedMeeting{std::nullopt, copy};
  // The draft's recording learns the meeting now, without a session; install_started_session adds
  // the session once it stands.
  set_recording_links(recording_id, meeting_id, std::nullopt);
  co_return CreatedMeeting{meeting_id, copy};
}

rt::Task<AppResult<LiveStateSnapshot>> LiveController::request_live_session(std::string recording_id,
                                                                            std::optional<std::string> meeting_id,
                                                                            std::uint64_t g) {
  // The meeting id must be set here, since the request below dereferences it; start_live sees to
  // that.
  if (!is_recording_meeting(recording_id)) co_return live_snapshot();
  AppResult<JsonReply> r = fail(offline_error());
  const auto alive = alive_;
  // The session the backend opens belongs to the user whose token asks for it.
  const auto who = owner();
  if (d_.post) {
    // The position divided by the sample rate gives whole seconds, which tell the backend how far
    // into the recording this session begins.
    r = co_await d_.post(std::string(kSessionsPath),
                         live_session_request_body(*meeting_id, recording_position_.load() / kLiveSampleRate));
  }
  if (!*alive) co_return LiveStateSnapshot{};
  auto unavailable = [&](LiveUnavailableReason reason, std::string telemetry,
                         std::string_view message = kLiveNoticeText) {
    return live_unavailable_after_retry(recording_id, meeting_id, reason, std::move(telemetry), message, who);
  };
  if (!r.ok()) {
    const AppError e = r.error();
    if (e.code == AppErrorCode::unauthorized) {
      (void)unavailable(LiveUnavailableReason::reconnect_exhausted, "permanent_error");
      if (d_.session_expired) d_.session_expired();
      co_return fail(e);
    }
    // A later start or stop took over while the request ran.
    if (!is_current_live_session(g)) co_return live_snapshot();
    // Reached only by a start that is still current, so these outcomes can be written to the state
    // without overwriting a newer one.
    switch (e.code) {
      case AppErrorCode::live_not_in_plan:
        co_return update_live_state([&](LiveStateSnapshot& s) {
          if (s.recording_id != recording_id || !live_status_is_active(s.status)) return false;
          s.live_available = false;
          s.live_unavailable_reason = LiveUnavailableReason::plan_required;
          s.status = LiveStatus::tanpa_live;
          s.error_message.reset();
          return true;
        });
      case AppErrorCode::live_session_active:
        co_return unavailable(LiveUnavailableReason::session_active, "session_active", kLiveSessionActiveText);
      case AppErrorCode::offline:
        if (d_.set_net_online) d_.set_net_online(false);
        co_return unavailable(LiveUnavailableReason::reconnect_exhausted, "offline");
      case AppErrorCode::quota_exceeded:
        // Goes through stop_live, so the user gets the same notice as when the allowance runs out
        // during streaming.
        co_return stop_live(LiveStatus::live_exhausted);
      case AppErrorCode::live_provider_unavailable:
        co_return unavailable(LiveUnavailableReason::provider_unavailable, "provider_unavailable");
      default:
        co_return unavailable(LiveUnavailableReason::provider_unavailable, "provider_error");
    }
  }

  if (d_.set_net_online) d_.set_net_online(true);
  const LiveSession session = parse_live_session(r->body);
  // Noted before the session is checked, so that the close of an unusable session also goes out
  // for the right user.
  if (session.session_id) note_session_owner(*session.session_id, who);
  // A session needs an accepted address, at least one channel and an id. If it has an id but fails
  // otherwise, it exists at the backend and is closed with 0 seconds, as nothing was streamed.
  if (!session.ws_url_accepted || session.channels.empty() || !session.session_id) {
    if (session.session_id) schedule_live_close(*session.session_id, 0);
    if (!is_current_live_session(g)) co_return live_snapshot();
    co_return unavailable(LiveUnavailableReason::provider_unavailable,
                          session.ws_url_accepted ? "provider_unavailable" : "invalid_ws_url");
  }
  const std::string& session_id = *session.session_id;
  if (!is_current_live_session(g) || !is_recording_meeting(recording_id)) {
    schedule_live_close(session_id, 0);
    co_return live_snapshot();
  }
  co_return install_started_session(recording_id, meeting_id, session, g);
}

// Puts a freshly opened session into the existing stream, keeping its ticker, and then into the
// state. Either step can find that live was stopped meanwhile; the session is then closed again
// and the state as it stands is returned.
LiveStateSnapshot LiveController::install_started_session(const std::string& recording_id,
                                                          const std::optional<std::string>& meeting_id,
                                                          const LiveSession& session, std::uint64_t g) {
  const std::string& session_id = *session.session_id;
  // A second number, separate from the start's g, marks the session itself. Once it is on the
  // stream, work still holding g is stale.
  const std::uint64_t g2 = generation_.fetch_add(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto keys_issued = std::make_shared<std::atomic<std::uint32_t>>(session.keys_issued);
  const std::uint32_t key_limit = std::max<std::uint32_t>(session.max_keys_per_session, 1);
  const rt::Instant noted = d_.runtime.time().now();
  ChannelPlan p = plan_channels(this, recording_id, session_id, session.channels, noted, stop, keys_issued, g2,
                                key_limit);

  // Installed only while nothing stopped live since the checks above; a stop
  // that came in between keeps its "off" and the new session is closed.
  std::vector<rt::TaskHandle> old_tasks;
  std::vector<std::shared_ptr<PcmQueue>> old_queues;
  bool installed = false;
  {
    std::lock_guard lock(stream_m_);
    if (stream_ && stream_->generation == g) {
      LiveStream& s = *stream_;
      // The old tasks keep the old flag, which is set here for good, while the stream gets a new
      // one below. Reusing one flag would either stop the new tasks or let the old ones run on.
      s.channel_stop->store(true);
      old_tasks = std::exchange(s.channel_tasks, {});
      old_queues = {s.mic_queue, s.peserta_queue};
      s.live_budget_seconds = session.max_session_seconds;
      s.stream_start = noted;
      // Until streaming really starts, seconds_streamed gives 0, so the time spent connecting is
      // not counted.
      s.streaming_started = false;
      s.channel_stop = stop;
      s.keys_issued = keys_issued;
      s.key_limit = key_limit;
      s.channel_key_count = static_cast<std::uint32_t>(p.contexts.size());
      s.session_ended = std::make_shared<std::atomic<bool>>(false);
      s.generation = g2;
      s.mic_queue = p.mic;
      s.peserta_queue = p.peserta;
      s.mic_state = connecting_if(p.mic);
      s.peserta_state = connecting_if(p.peserta);
      // The numbering comes from the stream, which stays the same object from one live session of
      // the recording to the next.
      for (auto& c : p.contexts) c.segments_numbered = s.segments_numbered(c.config.channel);
      installed = true;
    }
  }
  // The old tasks and queues were moved out under the lock and are ended here, after it is
  // released.
  for (auto& t : old_tasks) t.abort();
  for (auto& q : old_queues) {
    if (q) q->close();
  }
  if (!installed) {
    schedule_live_close(session_id, 0);
    return live_snapshot();
  }

  set_recording_links(recording_id, meeting_id, session_id);

  bool current = false;
  LiveStateSnapshot copy;
  {
    std::lock_guard lock(state_m_);
    bool stream_current = false;
    {
      // Both locks are held so that no stop can slip in between the check and the state change.
      // The order is state_m_ first, then stream_m_; taking them the other way round elsewhere
      // could deadlock.
      std::lock_guard stream_lock(stream_m_);
      stream_current = stream_ && stream_->generation == g2;
    }
    if (stream_current && state_.recording_id == recording_id && live_status_is_active(state_.status)) {
      state_.status = LiveStatus::connecting;
      state_.live_session_id = session_id;
      state_.provider = session.provider;
      state_.live_available = true;
      state_.live_unavailable_reason.reset();
      state_.reconnect_attempt = 0;
      state_.reconnect_max_attempts = kLiveReconnectMaxAttempts;
      if (session.quota_multiplier) state_.quota_multiplier = *session.quota_multiplier;
      state_.live_remaining_seconds = session.max_session_seconds;
      state_.error_message.reset();
      current = true;
    }
    copy = state_;
  }
  if (!current) {
    {
      std::lock_guard lock(stream_m_);
      if (stream_ && stream_->generation == g2) {
        // The channels have not been spawned yet, so this mainly closes the new queues and resets
        // the channel states.
        stop_live_stream(*stream_);
        stream_ = nullptr;
      }
    }
    schedule_live_close(session_id, 0);
    return copy;
  }
  emit(copy);
  append_live_switch_record(recording_id, true);
  StartedChannels started{std::move(p.contexts), g2};
  spawn_channels(started);
  return copy;
}

// --- the ticker and the heartbeat ---

rt::Task<void> LiveController::live_heartbeat_task(std::shared_ptr<std::atomic<bool>> alive,
                                                   std::string live_session_id) {
  // Checked when the task runs, not when it was queued: a heartbeat goes out only while the
  // session's own user is signed in.
  if (!*alive || !d_.post || !signed_in_as(session_owner(live_session_id))) co_return;
  (void)co_await d_.post(session_path(live_session_id, "heartbeat"), Json::object());
}

// Once per tick, compares the recording and the streamed time with the limits and updates the
// state. It also sends heartbeats and ends live or the whole recording when a limit is reached. It
// ends with the recording, the stop flag or an exhausted quota.
rt::Task<void> LiveController::live_ticker(std::shared_ptr<std::atomic<bool>> alive,
                                           std::shared_ptr<std::atomic<bool>> stop,
                                           std::optional<std::uint64_t> plan_max,
                                           std::optional<std::uint64_t> month_budget) {
  if (!*alive || stop->load()) co_return;
  auto& time = d_.runtime.time();
  rt::Instant previous = time.now();
  // Equal to the current time, so the first tick comes at once.
  rt::Instant next = previous;
  std::optional<std::pair<std::string, rt::Instant>> last_heartbeat;
  for (;;) {
    co_await time.sleep_until(next);
    if (!*alive || stop->load()) co_return;
    const rt::Instant now = time.now();
    const rt::Duration since_previous = now - previous;
    previous = now;
    // A late tick is taken at once; the next one follows a second later.
    next += kLiveTick;
    // With a one-second tick, a tick due at 10.0 s but run at 13.4 s first moves next to 11.0 s,
    // which has passed, and then to 14.4 s. Missed ticks are skipped, not made up for in a burst.
    if (next <= now) next = now + kLiveTick;

    if (stop->load()) co_return;
    const LiveRecording::Status rec = recording_status();
    if (!rec.running) co_return;

    LiveTickInput in;
    in.plan_max = plan_max;
    in.month_budget = month_budget;
    in.recording_seconds = rec.seconds;
    in.streamed_total = streamed_total_.load();
    bool has_stream = false;
    {
      std::lock_guard lock(stream_m_);
      if (stream_) {
        has_stream = true;
        // Moving the start forward takes the sleep out of the count. Start at 100 s, last tick at
        // 160 s, now 760 s: the gap of 600 s moves the start to 700 s, and 60 streamed seconds
        // remain.
        if (since_previous > kSleepGap) stream_->stream_start += since_previous;
        in.stream_seconds = stream_->seconds_streamed(now);
        in.live_budget = stream_->live_budget_seconds;
      }
    }

    LiveTickOutcome out;
    std::optional<std::string> heartbeat_candidate;
    LiveStateSnapshot copy;
    bool changed = false;
    {
      std::lock_guard lock(state_m_);
      if (state_.status == LiveStatus::quota_exhausted) co_return;
      const LiveStateSnapshot before = state_;
      // Both are needed: a session id without a stream has no seconds to count.
      in.live_open = state_.live_session_id.has_value() && has_stream;
      out = apply_live_tick(state_, in);
      if (state_.live_session_id && state_.status == LiveStatus::live) heartbeat_candidate = state_.live_session_id;
      // Compared with the copy taken before the tick, so listeners are told only when something
      // changed.
      changed = !(state_ == before);
      copy = state_;
    }
    if (changed) emit(copy);

    if (out.max_reached && out.live_used == 0) {
      // The plan's longest recording is reached without live: the recording
      // ends here. The finish aborts this ticker, which is waiting for it.
      co_await spawn_recording_finish().join();
      co_return;
    }
    if (out.live_used_up) {
      (void)stop_live(LiveStatus::live_exhausted);
    } else if (heartbeat_candidate) {
      // The first heartbeat of a session goes out at once and the next ones after 60 s. Comparing
      // the id restarts this for a new session instead of letting it wait out the old one's
      // interval.
      if (!last_heartbeat || last_heartbeat->first != *heartbeat_candidate ||
          now - last_heartbeat->second >= kHeartbeatEvery) {
        last_heartbeat = {*heartbeat_candidate, now};
        keep(d_.runtime.spawn(live_heartbeat_task(alive, *heartbeat_candidate)));
      }
    }
  }
}

// --- moments ---

AppResult<LiveMoment> LiveController::mark_moment(const std::optional<std::string>& label) {
  if (!moment_label_fits(label)) return fail(app_error_default(AppErrorCode::invalid_input));
  // Read before state_m_ is taken, so the recording's lock is not requested while the state is
  // locked.
  const std::uint64_t d = recording_status().seconds;
  const std::int64_t ms = d_.runtime.time().now_epoch_ms();
  LiveMoment m;
  LiveStateSnapshot copy;
  bool active = false;
  {
    std::lock_guard lock(state_m_);
    if (!state_.recording_id) return fail(AppErrorCode::invalid_input, kNoRecordingText);
    // The number is the current count plus one, so after two moments the next is 3. Counting and
    // appending happen under one lock, so two marks at the same time can't get the same number.
    m = make_live_moment(state_.moments.size() + 1, ms, d, label);
    state_.moments.push_back(m);
    active = live_status_is_active(state_.status);
    copy = state_;
  }
  // After the finish the draft may already be uploaded and deleted; the
  // moment then lives in the state only.
  if (active && d_.drafts) (void)d_.drafts->append_draft_record(*copy.recording_id, draft::Moment{m});
  // The moment goes out on its own event first, then the full state that contains it.
  d_.events.emit_all("live:moment", to_compact(live_moment_to_json(m)));
  emit(copy);
  return m;
}

}  // namespace talvoro
