#include "src/live/live_control.h"

#include <algorithm>

#include "core/src/base/unicode.h"

namespace talvoro {

LiveStartPlan plan_without_backend_figures(bool live_wanted) {
  LiveStartPlan p;
  p.live_available = true;
  p.live_status = live_wanted ? LiveStatus::offline_local : LiveStatus::off;
  return p;
}

void live_unavailable_notice(LiveStartPlan& plan) {
  plan.live_status = LiveStatus::unavailable;
  plan.live_unavailable_reason = LiveUnavailableReason::provider_unavailable;
  plan.live_available = false;
  plan.error_message = std::string(kLiveNoticeText);
}

namespace {

// The speech-to-text provider's domain and one further speech service's.
constexpr std::string_view kProviderDomains[] = {"soniox.com", "speechmatics.com"};

bool is_control_or_space(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000 || c == ' ';
}

// Decodes UTF-8 (the text was checked to be valid).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::optional<std::uint64_t> non_negative_integer(const Json& v) { return json_read::as_u64(v); }

}  // namespace

bool live_ws_url_is_allowed(std::string_view url) {
  if (!is_valid_utf8(url)) return false;
  const std::string trimmed = unicode::trim(url);
  if (trimmed.empty()) return false;
  for (char32_t c : code_points(url)) {
    if (is_control_or_space(c)) return false;
  }
  if (url.find('\\') != std::string_view::npos || url.size() < 6) return false;
  if (!url.starts_with("wss://")) return false;
  std::string_view rest = url.substr(6);
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string host(authority.substr(0, authority.find(':')));
  while (!host.empty() && host.back() == '.') host.pop_back();
  for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (host.empty() || host == "invalid" || host.ends_with(".invalid")) return false;
  for (auto domain : kProviderDomains) {
    if (host == domain) return true;
    if (host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

LiveSession parse_live_session(const Json& reply) {
  LiveSession s;
  if (!reply.is_object()) return s;
  auto member = [&](std::string_view key) -> const Json* {
    auto it = reply.find(std::string(key));
    return it == reply.end() ? nullptr : &*it;
  };
  if (auto* v = member("sessionId")) s.session_id = json_read::as_string(*v);
  if (auto* v = member("provider")) s.provider = json_read::as_string(*v);
  if (auto* v = member("maxSessionSeconds")) s.max_session_seconds = non_negative_integer(*v);
  if (auto* v = member("keysIssued")) {
    if (auto n = non_negative_integer(*v)) s.keys_issued = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 4294967295u));
  }
  if (auto* v = member("maxKeysPerSession")) {
    if (auto n = non_negative_integer(*v); n && *n > 0)
      s.max_keys_per_session = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 4294967295u));
  }
  // Without a wsUrl the built-in provider address is used, which is allowed.
  const Json* ws = member("wsUrl");
  std::optional<std::string> ws_text = ws ? json_read::as_string(*ws) : std::nullopt;
  s.ws_url_accepted = !ws_text || live_ws_url_is_allowed(*ws_text);
  if (!s.ws_url_accepted) return s;
  if (auto* keys = member("keys"); keys && keys->is_array()) {
    for (const auto& k : *keys) {
      if (!k.is_object()) continue;
      auto ch = k.find("channel");
      auto key = k.find("key");
      if (ch == k.end() || key == k.end() || !ch->is_string() || !key->is_string()) continue;
      auto channel = parse_stt_channel(ch->get<std::string>());
      if (!channel) continue;
      s.keys.push_back({*channel, key->get<std::string>()});
    }
  }
  return s;
}

struct LiveController::Stream {
  std::optional<std::uint64_t> live_budget_seconds;
  rt::Instant start;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> channel_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ticker_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> streaming_begun = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PcmQueue> mic;
  std::shared_ptr<PcmQueue> peserta;
  std::size_t key_count = 0;
  std::vector<rt::TaskHandle> channel_tasks;
  rt::TaskHandle ticker;
};

LiveController::LiveController(LiveControllerDeps deps) : d_(std::move(deps)), state_(initial_live_state()) {}

void LiveController::keep(rt::TaskHandle h) {
  std::lock_guard lock(tasks_m_);
  std::erase_if(tasks_, [](const rt::TaskHandle& t) { return t.finished(); });
  tasks_.push_back(std::move(h));
}

LiveController::~LiveController() {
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

void LiveController::set_recording_hooks(std::function<void()> finish_at_limit,
                                         std::function<std::optional<std::uint64_t>()> recording_seconds) {
  finish_at_limit_ = std::move(finish_at_limit);
  recording_seconds_ = std::move(recording_seconds);
}

void LiveController::emit(const LiveStateSnapshot& s) { emit_live_state(d_.events, s); }

void LiveController::append_switch(const std::optional<std::string>& recording_id, bool on) {
  if (!d_.drafts || !recording_id) return;
  const std::uint64_t ms = samples_streamed_.load() / 16;
  DraftRecord r = on ? DraftRecord{draft::LiveNyala{ms}} : DraftRecord{draft::LiveMati{ms}};
  (void)d_.drafts->append_draft_record(*recording_id, r);
}

namespace {

// Without a speech-to-text body the channel still takes its audio, so the
// queue never fills while the recording runs.
rt::Task<void> consume_channel(LiveChannelContext c) {
  for (;;) {
    if (c.stop->load()) co_return;
    auto chunk = co_await c.queue->recv();
    if (!chunk) co_return;
    c.streaming_begun->store(true);
  }
}

rt::Task<void> live_ticker(std::shared_ptr<std::atomic<bool>> stop, rt::TimeSource* time,
                           std::optional<std::uint64_t> max_session_seconds,
                           std::function<std::optional<std::uint64_t>()> recording_seconds,
                           std::function<void()> finish_at_limit) {
  for (;;) {
    co_await time->sleep_for(kLiveTick);
    if (stop->load()) co_return;
    if (!max_session_seconds || !recording_seconds) continue;
    const auto seconds = recording_seconds();
    if (seconds && *seconds >= *max_session_seconds) {
      // The plan's longest meeting is reached: the recording ends here.
      stop->store(true);
      if (finish_at_limit) finish_at_limit();
      co_return;
    }
  }
}

rt::Task<void> stop_channels(std::vector<rt::TaskHandle> tasks, rt::TimeSource* time,
                             rt::Watch<std::size_t>* live_idle) {
  const auto deadline = time->now() + kChannelStopBound;
  for (auto& t : tasks) {
    const auto now = time->now();
    if (now >= deadline) {
      t.abort();
      co_await t.join();
      continue;
    }
    const bool ended = co_await t.join_for(*time, deadline - now);
    if (!ended) {
      t.abort();
      co_await t.join();
    }
  }
  if (live_idle) live_idle->modify([](std::size_t& n) { n = n > 0 ? n - 1 : 0; });
}

bool counts_as_closed(const AppError& e) {
  return e.code == AppErrorCode::not_found || e.code == AppErrorCode::live_session_closed;
}

}  // namespace

namespace {
// The close loop; a free function so the coroutine owns its parameters. It
// shares the pending slot with the controller: an aborted loop may still wake
// once from its request after the controller is gone.
rt::Task<void> close_live_session_task(std::shared_ptr<Guarded<std::optional<std::string>>> pending,
                                       BackendPost post, rt::TimeSource* time, std::string id,
                                       std::uint64_t seconds) {
  for (;;) {
    if (*pending->lock() != id) co_return;
    Json body = Json::object();
    body["secondsStreamed"] = seconds;
    auto r = co_await post("/api/desktop/v1/live/sessions/" + id + "/close", std::move(body));
    if (r.ok() || counts_as_closed(r.error())) {
      auto slot = pending->lock();
      if (*slot == id) slot->reset();
      co_return;
    }
    if (r.error().code == AppErrorCode::unauthorized) co_return;  // the next live start closes it
    co_await time->sleep_for(kLiveCloseRetry);
  }
}
}  // namespace

void LiveController::schedule_live_close(std::string id, std::uint64_t seconds) {
  *pending_close_->lock() = id;
  if (!d_.post) return;
  keep(d_.runtime.spawn(
      close_live_session_task(pending_close_, d_.post, &d_.runtime.time(), std::move(id), seconds)));
}

std::optional<std::string> LiveController::pending_close() { return *pending_close_->lock(); }

namespace {
rt::Task<void> send_telemetry(BackendPost post, Json body) {
  (void)co_await post("/api/desktop/v1/telemetry", std::move(body));
}
}  // namespace

void LiveController::live_unavailable_at_start(std::optional<std::string> meeting_id,
                                               std::optional<std::string> live_session_id, std::string reason,
                                               std::uint32_t keys_issued) {
  if (!d_.post || (d_.signed_in && !d_.signed_in())) return;
  Json body = Json::object();
  body["event"] = "live_unavailable";
  body["reason"] = reason;
  if (meeting_id) body["meeting_id"] = *meeting_id;
  if (live_session_id) body["live_session_id"] = *live_session_id;
  body["attempts"] = 0;
  body["keys_issued"] = std::min<std::uint32_t>(keys_issued, 100);
  body["elapsed_sec"] = 0;
  body["source_surface"] = "desktop_start";
  if (!d_.app_version.empty() && d_.app_version.size() <= 32) body["app_version"] = d_.app_version;
  if (!d_.os_name.empty()) body["os"] = d_.os_name;
  keep(d_.runtime.spawn(send_telemetry(d_.post, std::move(body))));
}

std::shared_ptr<LiveController::Stream> LiveController::take_stream() {
  std::lock_guard lock(stream_m_);
  return std::exchange(stream_, nullptr);
}

std::uint64_t LiveController::stop_stream(Stream& s) {
  s.channel_stop->store(true);
  if (s.mic) s.mic->close();
  if (s.peserta) s.peserta->close();
  auto tasks = std::exchange(s.channel_tasks, {});
  if (!tasks.empty()) {
    if (d_.live_idle) d_.live_idle->modify([](std::size_t& n) { ++n; });
    d_.runtime.spawn(stop_channels(std::move(tasks), &d_.runtime.time(), d_.live_idle));
  }
  if (!s.streaming_begun->load()) return 0;
  const auto elapsed = d_.runtime.time().now() - s.start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

void LiveController::install_live_session(const std::string& recording_id, const LiveStartPlan& plan,
                                          bool is_browser_source, bool show_participant_notice) {
  // The session's start, generation and shared parts.
  auto s = std::make_shared<Stream>();
  s->start = d_.runtime.time().now();
  s->generation = generation_.fetch_add(1);
  s->live_budget_seconds = plan.live_budget_seconds;
  samples_streamed_.store(0);

  // 3: one queue and one channel task per key of an opened session.
  std::vector<LiveChannelContext> prepared;
  if (plan.live_session_id) {
    for (const auto& key : plan.keys) {
      auto q = std::make_shared<PcmQueue>(kLiveQueueBlocks);
      (key.channel == SttChannel::mic ? s->mic : s->peserta) = q;
      prepared.push_back({recording_id, *plan.live_session_id, key, s->start, q, s->generation, s->channel_stop,
                          s->streaming_begun});
    }
    s->key_count = plan.keys.size();
    if (!prepared.empty()) append_switch(recording_id, true);
  }

  // 4: the new live state.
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
  snap.reconnect_attempt = 0;
  snap.reconnect_max_attempts = 5;
  snap.max_session_seconds = plan.max_session_seconds;
  snap.remaining_seconds = plan.max_session_seconds;
  snap.live_remaining_seconds = plan.live_budget_seconds;
  snap.is_browser_source = is_browser_source;
  snap.show_participant_notice = show_participant_notice;

  // 5: the previous stream goes.
  std::shared_ptr<Stream> old;
  {
    std::lock_guard lock(stream_m_);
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

  // 7: the channel tasks, then the ticker.
  std::vector<rt::TaskHandle> spawned;
  for (auto& c : prepared) {
    spawned.push_back(d_.runtime.spawn(d_.channel_body ? d_.channel_body(c) : consume_channel(c)));
  }
  auto ticker = d_.runtime.spawn(live_ticker(s->ticker_stop, &d_.runtime.time(), plan.max_session_seconds,
                                             recording_seconds_, finish_at_limit_));

  // 8: a finish or a newer start in between wins.
  bool stale = false;
  {
    std::lock_guard lock(stream_m_);
    if (!stream_ || stream_->generation != s->generation) {
      stale = true;
    } else {
      s->channel_tasks = spawned;
      s->ticker.abort();
      s->ticker = ticker;
    }
  }
  if (stale) {
    for (auto& t : spawned) t.abort();
    ticker.abort();
  }
}

void LiveController::set_paused(bool paused) {
  if (paused) {
    std::optional<std::string> session_id;
    std::optional<std::string> recording_id;
    bool stop_live = false;
    {
      std::lock_guard lock(state_m_);
      stop_live = state_.live_session_id.has_value() || state_.status == LiveStatus::connecting;
    }
    std::uint64_t seconds = 0;
    if (stop_live) {
      // The stream keeps its ticker; only the channels stop for the pause.
      std::shared_ptr<Stream> s;
      {
        std::lock_guard lock(stream_m_);
        s = stream_;
      }
      if (s) seconds = stop_stream(*s);
    }
    LiveStateSnapshot copy;
    {
      std::lock_guard lock(state_m_);
      if (stop_live) {
        session_id = std::exchange(state_.live_session_id, std::nullopt);
        recording_id = state_.recording_id;
        state_.status = LiveStatus::off;
        state_.live_on_resume = true;
      }
      state_.paused = true;
      copy = state_;
    }
    if (session_id) {
      append_switch(recording_id, false);
      schedule_live_close(*session_id, seconds);
    }
    emit(copy);
    return;
  }
  bool restart = false;
  LiveStateSnapshot copy;
  {
    std::lock_guard lock(state_m_);
    state_.paused = false;
    restart = std::exchange(state_.live_on_resume, false);
    copy = state_;
  }
  emit(copy);
  if (restart && restart_live_) restart_live_();
}

LiveController::Finished LiveController::finish_live(std::uint64_t durasi_detik) {
  // 4: the stream.
  std::uint64_t seconds = 0;
  if (auto s = take_stream()) {
    s->ticker_stop->store(true);
    s->ticker.abort();
    seconds = stop_stream(*s);
  }
  // 5: the finish figures.
  LiveStateSnapshot copy;
  {
    std::lock_guard lock(state_m_);
    state_.finish_durasi_detik = durasi_detik;
    state_.finish_moments_count = state_.moments.size();
    if (state_.status != LiveStatus::quota_exhausted) state_.status = LiveStatus::finished;
    state_.reconnect_attempt = 0;
    state_.reconnect_max_attempts = 0;
    state_.live_on_resume = false;
    state_.paused = false;
    copy = state_;
  }
  emit(copy);
  // 6: the draft's switch-off record and the close of the session.
  if (copy.live_session_id) {
    append_switch(copy.recording_id, false);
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

LiveStateSnapshot LiveController::live_snapshot() {
  std::lock_guard lock(state_m_);
  return state_;
}

void LiveController::push_pcm_frames(std::uint64_t offset, std::span<const std::int16_t> mic,
                                     std::span<const std::int16_t> peserta) {
  samples_streamed_.store(offset + std::max(mic.size(), peserta.size()));
  bool running = false;
  {
    std::lock_guard lock(state_m_);
    running = state_.status == LiveStatus::connecting || state_.status == LiveStatus::live ||
              state_.status == LiveStatus::reconnecting;
  }
  if (!running) return;
  std::shared_ptr<PcmQueue> mq, pq;
  {
    std::lock_guard lock(stream_m_);
    if (!stream_ || stream_->channel_stop->load()) return;
    mq = stream_->mic;
    pq = stream_->peserta;
  }
  if (mq) (void)mq->try_send({offset, std::vector<std::int16_t>(mic.begin(), mic.end())});
  if (pq) (void)pq->try_send({offset, std::vector<std::int16_t>(peserta.begin(), peserta.end())});
}

}  // namespace talvoro
