/*
 * Streams one channel's queued audio over a WebSocket to the speech-to-text provider and turns the
 * answers into draft records and panel events. The task loops over attempts: after the first, it
 * asks the reconnect policy, waits, fetches a fresh key and connects again. Audio taken from the
 * queue also goes into a backlog, from which a new connection is given its replay. The channels of
 * a recording meet in the shared LiveStream, whose channel states are summarized into one live
 * status. The end report that finds all channels ended also closes the session.
 */
#include "src/live/stt_channel.h"

#include <bit>
#include <random>
#include <span>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/src/live/pcm_backlog.h"
#include "core/src/live/stt_wire.h"

namespace talvoro {

namespace {

using platform::WebSocketConnection;
using platform::WsEventKind;
using namespace boost::asio::experimental::awaitable_operators;

// 16-bit samples as the provider wants them: little-endian, as they already
// are in memory on this machine.
class PcmBytes {
 public:
  // On a little-endian machine this only views the caller's samples, which must stay alive and
  // unchanged until the send has finished. Otherwise the bytes are copied into owned_ and the view
  // points there.
  explicit PcmBytes(std::span<const std::int16_t> samples) {
    if constexpr (std::endian::native == std::endian::little) {
      bytes_ = std::as_bytes(samples);
    } else {
      owned_.resize(samples.size() * 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // The unsigned type keeps the bit pattern of negative samples: -2 becomes 0xFFFE and is
        // stored as FE, then FF.
        const auto v = static_cast<std::uint16_t>(samples[i]);
        owned_[2 * i] = static_cast<std::byte>(v & 0xFF);
        owned_[2 * i + 1] = static_cast<std::byte>(v >> 8);
      }
      bytes_ = owned_;
    }
  }
  std::span<const std::byte> bytes() const { return bytes_; }

 private:
  std::vector<std::byte> owned_;
  std::span<const std::byte> bytes_;
};

// Cuts off the fraction and turns negative durations into 0, so 2.9 s gives 2 and -5 s gives 0
// instead of wrapping to a huge unsigned number.
std::uint64_t whole_seconds(rt::Duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// How one channel task goes: attempts, connections, streaming and its end.
class SttChannelTask {
 public:
  // The random seed mixes the clock with the channel, so two channels made at the same instant are
  // still seeded differently.
  SttChannelTask(platform::WebSocketConnector& connector, LiveChannelContext ctx)
      : connector_(connector),
        ctx_(std::move(ctx)),
        live_(*ctx_.live),
        time_(live_.deps().runtime.time()),
        transcript_(ctx_.config.channel),
        random_(static_cast<std::uint32_t>(time_.now().time_since_epoch().count()) ^
                static_cast<std::uint32_t>(ctx_.config.channel)) {
    // Numbering goes on from the channel's earlier tasks of this recording.
    if (ctx_.segments_numbered) transcript_.segment_counter = ctx_.segments_numbered->load();
  }

  rt::Task<void> run();

 private:
  // `again` goes back to the reconnect policy and `end_silently` leaves without a report. `ended`
  // requires end_code_ to be set first, because run dereferences it.
  enum class Outcome { again, end_silently, ended };

  bool stopped() const { return ctx_.stop->load(); }
  SttChannel channel() const { return ctx_.config.channel; }
  std::uint64_t ms_since_stream_start() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_.now() - ctx_.stream_start).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }

  // Returns false when the audio queue closed during the wait.
  rt::Task<bool> back_off(rt::Duration delay);
  // What a key request leaves the attempt with.
  struct KeyOutcome {
    // The default kind means a usable key is in the config. A failed attempt goes back to the
    // policy, while `end` is reported with its code.
    enum class Kind { key, failed_attempt, end_silently, end } kind = Kind::key;
    LiveEndCode code = LiveEndCode::provider_unavailable;  // for `end`
  };
  static KeyOutcome ends(LiveEndCode c) { return {KeyOutcome::Kind::end, c}; }
  rt::Task<KeyOutcome> request_key();
  rt::Task<Outcome> connect_and_stream();
  rt::Task<void> drain(WebSocketConnection& ws);
  struct TextOutcome {
    bool segment = false;
    bool end = false;
  };
  // The result is delivered before the end flag is returned, so words that come in the same
  // message as the end are not lost.
  TextOutcome handle_text(const std::string& text) {
    const ProviderMessageResult r = handle_provider_message(transcript_, text);
    deliver(r);
    return {r.received_segment, r.end};
  }
  // The shared counter is raised before the segments go out, so a later task of this channel
  // numbers its segments after them.
  void deliver(const ProviderMessageResult& r) {
    note_segment_numbers();
    emit_transcript_segment(live_, ctx_.recording_id, r);
  }
  // Raises the shared counter to this task's number but never lowers it: with 12 here, a shared 9
  // becomes 12 and a shared 15 stays. A failed exchange reloads `seen`, so the comparison is made
  // again with the newer value.
  void note_segment_numbers() {
    if (!ctx_.segments_numbered) return;
    auto& shared = *ctx_.segments_numbered;
    std::uint64_t seen = shared.load();
    while (seen < transcript_.segment_counter && !shared.compare_exchange_weak(seen, transcript_.segment_counter)) {
    }
  }
  void keep_audio(const PcmChunk& c) { backlog_.push(c.start, c.samples); }
  void report_connect();
  void report_reconnect(std::uint32_t attempt);

  platform::WebSocketConnector& connector_;
  // Must stay declared ahead of live_, time_, transcript_ and random_, which are initialized from
  // it in declaration order.
  LiveChannelContext ctx_;
  LiveController& live_;
  rt::TimeSource& time_;
  SonioxChannelState transcript_;
  PcmBacklog backlog_;
  ReconnectPolicy policy_;
  std::minstd_rand random_;
  std::optional<LiveEndCode> end_code_;
};

rt::Task<void> SttChannelTask::run() {
  // The first attempt uses the key and address that came with the context, so it skips the policy,
  // the wait and the key request.
  bool first = true;
  for (;;) {
    if (stopped()) co_return;
    if (!first) {
      // Asked before the wait and the key request, so a channel that has to end spends neither
      // time nor another key.
      const auto d = policy_.decide(ms_since_stream_start(), ctx_.keys_issued->load(), ctx_.max_keys, channel());
      if (d.end) {
        handle_live_ended(ctx_, *d.end, policy_.attempts());
        co_return;
      }
      report_reconnect(d.attempt);
      if (!co_await back_off(d.delay)) co_return;
      const KeyOutcome k = co_await request_key();
      if (k.kind == KeyOutcome::Kind::end_silently) co_return;
      if (k.kind == KeyOutcome::Kind::end) {
        handle_live_ended(ctx_, k.code, policy_.attempts());
        co_return;
      }
      // No connection is tried without a key; the next pass asks the policy again, which sets a
      // new delay or ends the channel.
      if (k.kind == KeyOutcome::Kind::failed_attempt) continue;
    }
    first = false;
    switch (co_await connect_and_stream()) {
      case Outcome::again:
        continue;
      case Outcome::end_silently:
        co_return;
      case Outcome::ended:
        handle_live_ended(ctx_, *end_code_, policy_.attempts());
        co_return;
    }
  }
}

// Waits out the delay while moving queued audio into the backlog, so speech during the pause is
// kept for the next connection. A stop also returns true; request_key then notices it and ends
// silently.
rt::Task<bool> SttChannelTask::back_off(rt::Duration delay) {
  // The deadline is fixed once, so waking up for each audio block does not stretch the delay.
  const auto deadline = time_.now() + delay;
  for (;;) {
    while (auto chunk = ctx_.audio->try_recv()) keep_audio(*chunk);
    // Tested after the queue was emptied.
    if (ctx_.audio->is_closed()) co_return false;
    if (stopped() || time_.now() >= deadline) co_return true;
    const auto which = co_await (ctx_.audio->wait_ready() || time_.sleep_until(deadline));
    // Index 1 means the timer won. If audio or the closing came in at the same moment, one more
    // round keeps the blocks and sees the closing; the deadline test then ends the wait.
    if (which.index() == 1 && ctx_.audio->size() == 0 && !ctx_.audio->is_closed()) co_return true;
  }
}

rt::Task<SttChannelTask::KeyOutcome> SttChannelTask::request_key() {
  if (stopped()) co_return KeyOutcome{KeyOutcome::Kind::end_silently};
  // The limit is checked here without asking the backend: with max_keys 5 and 5 already issued,
  // the channel ends at once.
  if (ctx_.keys_issued->load() >= ctx_.max_keys) co_return ends(LiveEndCode::key_limit_reached);
  // Another person signed in since the session was opened: their token is
  // not used for it, and the channel ends as a refused one would (their own
  // sign-in did not end, so no session-expired notice).
  if (const auto now = live_.signed_in_user(); now && now != live_.session_owner(ctx_.live_session_id)) {
    co_return ends(LiveEndCode::unauthorized);
  }
  const auto& deps = live_.deps();
  // Without a backend writer the request fails as if offline.
  AppResult<JsonReply> reply = Unexpected{AppError{AppErrorCode::offline, {}}};
  if (deps.post) {
    auto answer = co_await deps.post(live_keys_path(ctx_.live_session_id), live_keys_body(channel()));
    reply = std::move(answer);
  }
  // The stop may have come while the post was awaited; the answer then changes nothing, not even
  // the online state.
  if (stopped()) co_return KeyOutcome{KeyOutcome::Kind::end_silently};
  if (!reply) {
    // The listed errors end the channel with a code of their own, and whatever falls to the
    // default is retried under the policy.
    switch (reply.error().code) {
      case AppErrorCode::quota_exceeded:
        // Live stops as a whole here, not just this channel, so no end of the channel is reported
        // on top of it.
        live_.stop_live(LiveStatus::live_exhausted);
        co_return KeyOutcome{KeyOutcome::Kind::end_silently};
      case AppErrorCode::unauthorized:
        if (deps.session_expired) deps.session_expired();
        co_return ends(LiveEndCode::unauthorized);
      case AppErrorCode::not_found:
      case AppErrorCode::live_session_closed:
        co_return ends(LiveEndCode::session_gone);
      case AppErrorCode::rate_limited:
      case AppErrorCode::live_key_limit_reached:
        co_return ends(LiveEndCode::key_limit_reached);
      case AppErrorCode::live_not_in_plan:
        co_return ends(LiveEndCode::plan_required);
      case AppErrorCode::live_session_active:
        co_return ends(LiveEndCode::session_active);
      case AppErrorCode::live_provider_unavailable:
      case AppErrorCode::invalid_input:
        co_return ends(LiveEndCode::provider_unavailable);
      default:
        // Only a real offline error marks the network as down; other unlisted errors are retried
        // and leave that mark alone.
        if (reply.error().code == AppErrorCode::offline && deps.set_net_online) deps.set_net_online(false);
        co_return KeyOutcome{KeyOutcome::Kind::failed_attempt};
    }
  }
  if (deps.set_net_online) deps.set_net_online(true);
  const LiveKeyReply k = read_live_key_reply(reply->body, channel());
  if (!k.is_object) {
    raise_keys_issued(*ctx_.keys_issued, std::nullopt);
    co_return ends(LiveEndCode::provider_unavailable);
  }
  // Counted before the key is looked at, so a reply that lacks a key still updates the number the
  // limit is checked against.
  raise_keys_issued(*ctx_.keys_issued, k.keys_issued);
  // An address or model missing from the reply leaves the previous one in use; only the key is
  // required.
  if (k.ws_url) ctx_.config.ws_url = *k.ws_url;
  if (k.model) ctx_.config.model = *k.model;
  if (!k.key) co_return ends(LiveEndCode::provider_unavailable);
  ctx_.config.key = *k.key;
  co_return KeyOutcome{};
}

// Runs one connection from the address check to the last flush. Failures to open or send return
// `again`, so the policy alone decides whether there is another attempt.
rt::Task<SttChannelTask::Outcome> SttChannelTask::connect_and_stream() {
  // Checked on each attempt because a key reply may have replaced the address. A refused one ends
  // the channel before the key is put into a request.
  const auto address = parse_provider_address(ctx_.config.ws_url);
  if (!address) {
    end_code_ = LiveEndCode::ws_url_refused;
    co_return Outcome::ended;
  }
  platform::WsConnectRequest request;
  request.host = address->host;
  request.port = address->port;
  request.target = address->target;
  request.headers = {{"Authorization", "Bearer " + ctx_.config.key}};
  request.connect_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kSttConnectLimit);
  request.idle_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kSttIdleLimit);
  auto opened = co_await connector_.connect(std::move(request));
  if (!opened.connection) co_return Outcome::again;
  std::unique_ptr<WebSocketConnection> ws = std::move(opened.connection);

  SttStreamConfig config;
  config.model = ctx_.config.model;
  config.language_hints = ctx_.config.language_hints;
  config.vocabulary = ctx_.config.vocabulary;
  config.sample_rate = ctx_.config.sample_rate;
  config.diarization = ctx_.config.diarization;
  // The configuration is the first message on the connection, ahead of any audio.
  if (!co_await ws->send_text(stt_config_message(config))) co_return Outcome::again;

  const rt::Instant connected_at = time_.now();
  // A connection that lasted at least kStableMs counts as good for the policy even if it brought
  // no words.
  auto lasted_long = [&] { return time_.now() - connected_at >= std::chrono::milliseconds(ReconnectPolicy::kStableMs); };
  bool received_segment = false;
  // The reset comes before begin_replay, which already works on the transcript state of the new
  // connection.
  transcript_.reset_for_connection();
  const std::vector<std::int16_t> replay = begin_replay(transcript_, backlog_);
  // Written before any answer is read, so the record stands ahead of this connection's own words
  // in the draft.
  if (live_.deps().drafts) (void)live_.deps().drafts->append_draft_record(ctx_.recording_id, draft::Sambungan{channel()});
  if (!replay.empty() && !co_await ws->send_binary(PcmBytes(replay).bytes())) {
    if (lasted_long()) policy_.connection_was_good();
    co_return Outcome::again;
  }
  // Reported only after the configuration and the replay went out, so a connection that fails
  // earlier does not turn the status to live.
  report_connect();

  bool end_connection = false;
  while (!end_connection) {
    co_await (ctx_.audio->wait_ready() || ws->wait_ready());
    // Both may be ready: look at them in a random order.
    const bool audio_first = (random_() & 1) != 0;
    // Each wake-up handles at most one block or one event and then waits again, so neither side
    // can starve the other. With audio_first false, turn 0 looks at the socket and turn 1 at the
    // audio, which is reached only if the socket had nothing.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == audio_first) {
        // Closed is read first: the finish closes the queue after its last
        // block, so a queue found empty after that holds nothing more.
        const bool closed = ctx_.audio->is_closed();
        if (auto chunk = ctx_.audio->try_recv()) {
          // Kept before it is sent, so a block whose send fails is already in the backlog for the
          // next connection.
          keep_audio(*chunk);
          transcript_.time_map.add(chunk->start, chunk->samples.size());
          if (!co_await ws->send_binary(PcmBytes(chunk->samples).bytes())) end_connection = true;
          break;
        }
        if (closed) {
          co_await drain(*ws);
          co_return Outcome::end_silently;
        }
      } else if (auto e = ws->try_receive()) {
        if (e->kind == WsEventKind::text) {
          const auto o = handle_text(e->payload);
          received_segment = received_segment || o.segment;
          // While audio still flows, the provider's end closes only this connection and the task
          // reconnects; in drain the same message finishes the work.
          end_connection = o.end;
        } else if (e->kind == WsEventKind::closed) {
          end_connection = true;
        }
        break;
      }
    }
  }
  // Tokens not yet made into a segment are delivered now, before the next connection resets the
  // transcript state.
  deliver(flush_transcript_tokens(transcript_));
  // One received segment is enough to count the connection as good, however short it was.
  if (received_segment || lasted_long()) policy_.connection_was_good();
  co_return stopped() ? Outcome::end_silently : Outcome::again;
}

rt::Task<void> SttChannelTask::drain(WebSocketConnection& ws) {
  // The empty text frame is the provider's end of audio; its last words
  // follow within a bound.
  if (co_await ws.send_text("")) {
    // One bound covers the whole drain, so a provider that keeps sending small messages does not
    // renew it while the task waits.
    const auto deadline = time_.now() + kSttDrainLimit;
    for (bool done = false; !done;) {
      auto e = ws.try_receive();
      // Events already at hand are read before the deadline is tested; only an empty socket can
      // time out.
      if (!e) {
        if (time_.now() >= deadline) break;
        const auto which = co_await (ws.wait_ready() || time_.sleep_until(deadline));
        if (which.index() == 0) continue;
        // The timer won, but a message may have arrived at the same moment, so the socket is read
        // once more before giving up.
        if (!(e = ws.try_receive())) break;
      }
      if (e->kind == WsEventKind::text) {
        done = handle_text(e->payload).end;
      } else if (e->kind == WsEventKind::closed) {
        done = true;
      }
    }
  }
  // Done even when the end-of-audio frame could not be sent, so words already received still reach
  // the draft.
  deliver(flush_transcript_tokens(transcript_));
  co_await ws.close();
}

// Works in two steps: the channel's state is set in the shared stream, then the summary of both
// channels is applied to the live state. A stream of another generation makes with_stream return
// false, and the live state is left alone.
void SttChannelTask::report_connect() {
  LiveChannelSummary summary;
  const bool current = live_.with_stream(ctx_.generation, [&](LiveStream& s) {
    s.channel_state(channel()) = {LiveChannelState::connected, 0, 0};
    // The first channel to connect starts the stream's clock, and the second leaves it, so
    // streamed time is counted once for both.
    if (!s.streaming_started) {
      s.streaming_started = true;
      s.stream_start = time_.now();
    }
    summary = summarize_live_channels(s.mic_state, s.peserta_state);
  });
  if (!current) return;
  live_.update_live_state([&](LiveStateSnapshot& st) {
    if (!live_status_is_active(st.status)) return false;
    // A status of live is not in this list, so the second channel's connection does not rewrite
    // it.
    const bool coming_back = st.status == LiveStatus::connecting || st.status == LiveStatus::reconnecting ||
                             st.status == LiveStatus::unavailable || st.status == LiveStatus::offline_local;
    if (summary.any_connected && coming_back) {
      st.live_available = true;
      st.live_unavailable_reason.reset();
      st.status = LiveStatus::live;
      st.reconnect_attempt = 0;
      st.error_message.reset();
    }
    return true;
  });
}

// Follows the same two steps as report_connect, with the attempt number stored for this channel.
void SttChannelTask::report_reconnect(std::uint32_t attempt) {
  LiveChannelSummary summary;
  const bool current = live_.with_stream(ctx_.generation, [&](LiveStream& s) {
    s.channel_state(channel()) = {LiveChannelState::reconnecting, attempt, ReconnectPolicy::kMaxAttempts};
    summary = summarize_live_channels(s.mic_state, s.peserta_state);
  });
  if (!current) return;
  live_.update_live_state([&](LiveStateSnapshot& st) {
    if (!live_status_is_active(st.status)) return false;
    // One connected channel is enough to show live: with the microphone connected and the other
    // channel on attempt 2, the status stays live with attempt 0.
    if (summary.any_connected) {
      st.status = LiveStatus::live;
      st.reconnect_attempt = 0;
    } else if (summary.any_reconnecting &&
               (st.status == LiveStatus::connecting || st.status == LiveStatus::live ||
                st.status == LiveStatus::reconnecting || st.status == LiveStatus::offline_local)) {
      // A status outside the four tested above, such as unavailable, is not overwritten by a
      // reconnect attempt.
      st.status = LiveStatus::reconnecting;
      st.reconnect_attempt = summary.attempt;
      st.reconnect_max_attempts = summary.max_attempts;
    }
    return true;
  });
}

}  // namespace

// The context is taken by value and the task lives in this coroutine's frame, so both last across
// every suspension. The connector is only referenced and has to outlive the channel.
rt::Task<void> run_stt_channel(platform::WebSocketConnector& connector, LiveChannelContext ctx) {
  SttChannelTask task(connector, std::move(ctx));
  co_await task.run();
}

LiveChannelBody stt_channel_body(platform::WebSocketConnector& connector) {
  // The lambda is not a coroutine itself: it passes the connector on by reference, so the running
  // task does not depend on the lambda staying alive.
  return [&connector](LiveChannelContext ctx) { return run_stt_channel(connector, std::move(ctx)); };
}

// The draft gets its records whether or not the panel is told, so late words still reach the
// transcript of their own recording.
void emit_transcript_segment(LiveController& live, const std::string& recording_id,
                             const ProviderMessageResult& result) {
  if (auto* drafts = live.deps().drafts) {
    for (const auto& record : result.records) (void)drafts->append_draft_record(recording_id, record);
  }
  // Words collected after the recording ended, once the next one has begun,
  // belong to no panel: the panel shows the new recording.
  if (result.segments.empty() || !live.live_state_is_of(recording_id)) return;
  for (const auto& segment : result.segments) {
    live.deps().events.emit_all("transcript:segment", to_compact(stt_segment_to_json(segment)));
  }
}

// Marks the channel ended in the shared stream, then updates the live state, and winds the session
// down only if this was the last channel. The values needed later are copied out inside
// with_stream, since the stream is not touched after it.
void handle_live_ended(const LiveChannelContext& ctx, LiveEndCode code, std::uint32_t attempts) {
  // A stopped stream is wound down by the controller itself.
  if (ctx.stop->load()) return;
  LiveController& live = *ctx.live;
  const SttChannel channel = ctx.config.channel;
  const rt::Instant now = live.deps().runtime.time().now();
  LiveChannelSummary summary;
  bool reporter = false;
  std::uint32_t key_count = 0;
  std::uint32_t keys_issued = 0;
  std::uint64_t streamed = 0;
  std::uint64_t elapsed = 0;
  const bool current = live.with_stream(ctx.generation, [&](LiveStream& s) {
    // The recording stops queueing audio for this channel.
    s.queue(channel).reset();
    s.channel_state(channel) = {LiveChannelState::ended, 0, 0};
    summary = summarize_live_channels(s.mic_state, s.peserta_state);
    // The exchange returns the old value, so only the first caller to find all channels ended
    // becomes the reporter.
    if (summary.all_ended) reporter = !s.session_ended->exchange(true);
    key_count = s.channel_key_count;
    keys_issued = s.keys_issued->load();
    streamed = s.seconds_streamed(now);
    // Elapsed time runs from the first connection, or from the context's start if no channel ever
    // connected.
    elapsed = whole_seconds(now - (s.streaming_started ? s.stream_start : ctx.stream_start));
  });
  if (!current) return;

  const LiveEndMeaning meaning = live_end_meaning(code);
  std::optional<std::string> taken_session;
  std::optional<std::string> meeting_id;
  std::optional<std::string> recording_id;
  live.update_live_state([&](LiveStateSnapshot& st) {
    if (!live_status_is_active(st.status)) return false;
    // A live start since the stream lock was let go owns the state now.
    if (st.live_session_id != ctx.live_session_id) return false;
    if (summary.all_ended) {
      // Taking the id out of the state lets the session be closed once from here: a later call
      // finds no matching id and returns before this point.
      taken_session = std::exchange(st.live_session_id, std::nullopt);
      meeting_id = st.meeting_id;
      recording_id = st.recording_id;
      st.reconnect_attempt = 0;
      st.live_remaining_seconds.reset();
      st.live_quota_warning = false;
      // A missing plan is shown as a status of its own without an error message; other codes
      // become unavailable with the reason and notice of their meaning.
      if (code == LiveEndCode::plan_required) {
        st.live_available = false;
        st.live_unavailable_reason = LiveUnavailableReason::plan_required;
        st.status = LiveStatus::tanpa_live;
        st.error_message.reset();
      } else {
        st.status = LiveStatus::unavailable;
        st.live_unavailable_reason = meaning.reason;
        st.error_message = meaning.notice ? std::optional<std::string>(*meaning.notice) : std::nullopt;
      }
      return true;
    }
    // This channel ended but the other is still connected, so live goes on and a leftover attempt
    // number is cleared.
    if (summary.any_connected) {
      if (st.status != LiveStatus::live || st.reconnect_attempt != 0) {
        st.status = LiveStatus::live;
        st.reconnect_attempt = 0;
        return true;
      }
      if (!summary.any_reconnecting) return false;
    }
    if (summary.any_reconnecting) {
      // The same attempt is already shown, so the snapshot is left as it is.
      if (st.status == LiveStatus::reconnecting && st.reconnect_attempt == summary.attempt) return false;
      st.status = LiveStatus::reconnecting;
      st.reconnect_attempt = summary.attempt;
      st.reconnect_max_attempts = summary.max_attempts;
      return true;
    }
    return false;
  });
  // Empty while another channel still runs, or when the state was inactive or belonged to another
  // session; there is then nothing to close here.
  if (!taken_session) return;

  live.add_streamed_seconds(streamed);
  if (recording_id) live.append_live_switch_record(recording_id, false);
  // Read before the close is scheduled: a confirmed close forgets it.
  const auto owner = live.session_owner(*taken_session);
  live.schedule_live_close(*taken_session, streamed, owner);
  // The session is closed by whoever took its id, but telemetry is sent only by the reporter, so a
  // stream reports its end once.
  if (!reporter) return;
  LiveTelemetry t;
  t.event = std::string(meaning.event);
  t.reason = std::string(meaning.telemetry_reason);
  t.meeting_id = meeting_id;
  t.live_session_id = taken_session;
  t.attempts = attempts;
  t.keys_issued = keys_issued;
  t.elapsed_sec = elapsed;
  // With one channel key the event names this channel; with two or more it says "both", whichever
  // channel ended last.
  t.channel = key_count < 2 ? std::string(stt_channel_text(channel)) : std::string("both");
  t.source_surface = "desktop_panel";
  t.app_version = live.deps().app_version;
  t.os = live.deps().os_name;
  live.send_live_telemetry(t, owner);
}

}  // namespace talvoro
