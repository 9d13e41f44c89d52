#include "platform/linux/audio_pulse_linux.h"

#include <poll.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/audio_mixer_linux.h"
#include "platform/linux/audio_proc_linux.h"
#include "platform/linux/audio_timing_linux.h"

namespace talvoro::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, kCaptureRate, kCaptureChannels};
constexpr std::uint32_t kFrameBytes = 4 * kCaptureChannels;
// Record fragments, asked for with PA_STREAM_ADJUST_LATENCY (without it the
// server buffers about 2 s). The pipeline works in 100 ms blocks, and each
// fragment costs the server a wake-up: a source stream takes whole blocks. The
// monitor streams of one process feed a mixer that holds audio back for
// ProcessStream::kHold100ns, so theirs arrive well inside that hold.
constexpr std::uint32_t kSourceFragmentBytes = 4800 * kFrameBytes;   // 100 ms
constexpr std::uint32_t kMonitorFragmentBytes = 1440 * kFrameBytes;  // 30 ms
constexpr std::uint32_t kRenderAheadBytes = 3840 * kFrameBytes;      // 80 ms
// A reader that stalls keeps at most this much captured audio queued.
constexpr std::size_t kMaxQueuedFrames = 10 * kCaptureRate;

std::int64_t monotonic_100ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kCaptureClockTicks + ts.tv_nsec / 100;
}

}  // namespace

// One connection: a mainloop on a thread of its own and a context. Callbacks
// run on that thread with the connection's lock held and wake waiters through
// `signal`. Capture streams share it (each holds it), so what one stream sets
// on the context is shared too: server events reach every subscriber through
// `subscribe_locked`.
//
// A capture connection reads the server in batches once it sends faster than
// one message per `kBatch`: a meeting program keeps the devices running with
// a period of 10 ms, every stream then gets a message that often, and waking
// for each costs more than the reading. A batch adds at most `kBatch` to a
// chunk's arrival, well inside the capture-time tolerance and the process
// mixer's hold. A playing connection does not batch: its 80 ms ahead would
// run dry.
class PulseConn {
 public:
  static constexpr auto kBatch = std::chrono::milliseconds{30};
  static constexpr auto kGiveUpLook = std::chrono::milliseconds{20};
  enum class Reads { batched, at_once };

  static Result<std::shared_ptr<PulseConn>> open(const PulseAudioPlatform::Options& o, Reads reads) {
    auto c = std::shared_ptr<PulseConn>(new PulseConn(o.timeout, reads == Reads::batched));
    c->ml_ = pa_mainloop_new();
    if (!c->ml_) return talvoro::fail("server suara: mainloop gagal dibuat");
    pa_mainloop_set_poll_func(c->ml_, &PulseConn::poll_batched, c.get());
    try {
      c->thread_ = std::thread([raw = c.get()] { raw->run_loop(); });
    } catch (const std::system_error&) {
      pa_mainloop_free(c->ml_);
      c->ml_ = nullptr;
      return talvoro::fail("server suara: mainloop gagal berjalan");
    }
    c->lock();
    c->ctx_ = pa_context_new(pa_mainloop_get_api(c->ml_), o.app_name.c_str());
    if (!c->ctx_) {
      c->unlock();
      return talvoro::fail("server suara: konteks gagal dibuat");
    }
    pa_context_set_state_callback(c->ctx_, &PulseConn::wake, c.get());
    if (pa_context_connect(c->ctx_, o.server ? o.server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      std::string err = c->error_locked();
      c->unlock();
      return talvoro::fail("server suara: " + err);
    }
    c->unlock();
    const bool settled = c->wait(c->deadline(), [&] {
      const auto s = pa_context_get_state(c->ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    c->lock();
    const bool ready = pa_context_get_state(c->ctx_) == PA_CONTEXT_READY;
    std::string err = ready ? "" : c->error_locked();
    c->unlock();
    if (!settled) return talvoro::fail("server suara tidak menjawab");
    if (!ready) return talvoro::fail("server suara: " + err);
    return c;
  }

  ~PulseConn() {
    if (!ml_) return;
    lock();
    disconnect_locked();
    pa_mainloop_quit(ml_, 0);
    unlock();
    if (thread_.joinable()) thread_.join();
    pa_mainloop_free(ml_);
  }

  PulseConn(const PulseConn&) = delete;
  PulseConn& operator=(const PulseConn&) = delete;

  pa_context* ctx() const { return ctx_; }
  // Ends the connection; every pending operation is cancelled, so no callback
  // of this connection runs afterwards.
  void disconnect_locked() {
    if (!ctx_) return;
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  Deadline deadline() const { return Clock::now() + timeout_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  bool good_locked() const { return ctx_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)); }
  std::string error_locked() const { return pa_strerror(pa_context_errno(ctx_)); }

  using EventFn = std::function<void(pa_subscription_event_type_t, std::uint32_t)>;
  // Hands the context's events to `fn` until unsubscribe_locked(id).
  std::uint64_t subscribe_locked(EventFn fn) {
    if (subscribers_.empty()) pa_context_set_subscribe_callback(ctx_, &PulseConn::on_event, this);
    subscribers_.emplace(++last_subscriber_, std::move(fn));
    return last_subscriber_;
  }
  void unsubscribe_locked(std::uint64_t id) {
    subscribers_.erase(id);
    if (subscribers_.empty() && ctx_) pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
  }
  // Asks the server for the events of `mask` for all subscribers. The server
  // keeps one mask per connection, so each request names every kind asked
  // for so far, and two streams opening at once ask one after the other.
  bool subscribe_events(pa_subscription_mask_t mask) {
    std::lock_guard one_at_a_time(subscribe_m_);
    lock();
    const auto wanted = static_cast<pa_subscription_mask_t>(events_asked_ | mask);
    const bool done = wanted == events_asked_;
    unlock();
    if (done) return true;
    const bool ok = run([&](pa_context* ctx) { return pa_context_subscribe(ctx, wanted, nullptr, nullptr); });
    lock();
    if (ok) events_asked_ = wanted;
    unlock();
    return ok;
  }

  static void wake(pa_context*, void* self) { static_cast<PulseConn*>(self)->signal(); }
  static void wake_op(pa_operation*, void* self) { static_cast<PulseConn*>(self)->signal(); }

  void signal() {
    {
      std::lock_guard g(sig_m_);
      ++sig_gen_;
    }
    sig_cv_.notify_all();
  }

  // Waits until `pred` (run with the mainloop locked) holds or the deadline
  // passes; true when it holds. On a thread whose opens may be given up, the
  // wait looks at that flag every kGiveUpLook and ends as one that ran out.
  template <class P>
  bool wait(Deadline deadline, P pred) {
    std::unique_lock g(sig_m_);
    for (;;) {
      const std::uint64_t gen = sig_gen_;
      g.unlock();
      lock();
      const bool done = pred();
      unlock();
      if (done) return true;
      g.lock();
      const bool giving_up = GiveUpOpensWhen::now();
      const Deadline until = giving_up                    ? Clock::now()
                             : GiveUpOpensWhen::watched() ? std::min(deadline, Clock::now() + kGiveUpLook)
                                                          : deadline;
      if (!sig_cv_.wait_until(g, until, [&] { return sig_gen_ != gen; })) {
        if (!giving_up && until < deadline) continue;
        g.unlock();
        lock();
        const bool last = pred();
        unlock();
        return last;
      }
    }
  }

  // Starts an operation with `start(ctx)` and waits for it to finish; on a
  // time-out it is cancelled, so its callback can no longer run. False when it
  // could not be started or did not finish in time.
  template <class F>
  bool run(F&& start) {
    lock();
    pa_operation* op = start(ctx_);
    if (op) pa_operation_set_state_callback(op, &PulseConn::wake_op, this);
    unlock();
    if (!op) return false;
    const bool done = wait(deadline(), [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    lock();
    const bool ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    unlock();
    return done && ok;
  }

 private:
  PulseConn(std::chrono::milliseconds timeout, bool batches) : timeout_(timeout), batches_(batches) {}

  void run_loop() {
    pthread_setname_np(pthread_self(), "talvoro-pulse");
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals are for the program's own threads
    std::lock_guard g(m_);
    while (pa_mainloop_iterate(ml_, 1, nullptr) >= 0) {
    }
  }

  // The loop's poll, with the lock released as a threaded mainloop does. What
  // is ready is handled at once (libpulse reads one message of the socket per
  // pass); only the wait for the next message is batched. Batching starts once
  // the server woke the loop kBusyWakes times within kBusySpan (two streams
  // of 100 ms fragments wake it about 20 times a second, a meeting about 200).
  // Each wait then first lets `kBatch` pass since the last wake, so what the
  // server sends meanwhile is read in one go. A wait that then still has to
  // block shows the server slowed down, and batching stops.
  static int poll_batched(pollfd* fds, unsigned long n, int timeout_ms, void* self) {
    auto* c = static_cast<PulseConn*>(self);
    c->m_.unlock();
    int r = ::poll(fds, n, 0);
    if (r == 0 && timeout_ms != 0) {
      if (c->batching_) {
        const auto rest = c->last_wake() + kBatch - Clock::now();
        if (rest > Clock::duration::zero()) {
          std::this_thread::sleep_for(rest);
          if (timeout_ms > 0) {
            const auto slept = std::chrono::ceil<std::chrono::milliseconds>(rest).count();
            timeout_ms = static_cast<int>(std::max<std::int64_t>(0, timeout_ms - slept));
          }
        }
      }
      const auto before = Clock::now();
      r = ::poll(fds, n, timeout_ms);
      if (r > 0) c->note_wake(before);
    }
    c->m_.lock();
    return r;
  }

  // Loop thread: the server woke the loop from a wait begun at `waited_from`.
  void note_wake(Clock::time_point waited_from) {
    const auto now = Clock::now();
    const auto oldest = wakes_[next_wake_];  // the wake kBusyWakes ago
    wakes_[next_wake_] = now;
    next_wake_ = (next_wake_ + 1) % kBusyWakes;
    if (batching_) {
      batching_ = now - waited_from <= std::chrono::milliseconds{1};  // the batch was already waiting
    } else {
      batching_ = batches_ && now - oldest < kBusySpan;
    }
  }
  Clock::time_point last_wake() const { return wakes_[(next_wake_ + kBusyWakes - 1) % kBusyWakes]; }

  static void on_event(pa_context*, pa_subscription_event_type_t t, std::uint32_t idx, void* self) {
    for (auto& [id, fn] : static_cast<PulseConn*>(self)->subscribers_) fn(t, idx);
  }

  pa_mainloop* ml_ = nullptr;
  std::thread thread_;
  std::recursive_mutex m_;  // over libpulse: the loop holds it except while it polls
  static constexpr std::size_t kBusyWakes = 6;
  static constexpr auto kBusySpan = std::chrono::milliseconds{100};
  // Loop thread only:
  bool batching_ = false;
  std::array<Clock::time_point, kBusyWakes> wakes_{};  // the last wakes, oldest at next_wake_
  std::size_t next_wake_ = 0;
  pa_context* ctx_ = nullptr;
  std::chrono::milliseconds timeout_;
  const bool batches_;
  std::mutex sig_m_;
  std::condition_variable sig_cv_;
  std::uint64_t sig_gen_ = 0;
  std::map<std::uint64_t, EventFn> subscribers_;  // mainloop side
  std::uint64_t last_subscriber_ = 0;
  std::mutex subscribe_m_;
  pa_subscription_mask_t events_asked_ = PA_SUBSCRIPTION_MASK_NULL;
};

namespace {

struct ServerInfo {
  std::string default_sink;
  std::string default_source;
};

Result<ServerInfo> server_info(PulseConn& c) {
  struct Out {
    ServerInfo info;
    bool got = false;
  } out;
  const bool ok = c.run([&](pa_context* ctx) {
    return pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* o = static_cast<Out*>(u);
          if (!i) return;
          o->got = true;
          if (i->default_sink_name) o->info.default_sink = i->default_sink_name;
          if (i->default_source_name) o->info.default_source = i->default_source_name;
        },
        &out);
  });
  if (!ok || !out.got) return talvoro::fail("server suara tidak menjawab");
  return out.info;
}

struct SourceEntry {
  std::string name;
  std::string description;
  bool is_monitor = false;
};

Result<std::vector<SourceEntry>> list_sources(PulseConn& c) {
  std::vector<SourceEntry> out;
  const bool ok = c.run([&](pa_context* ctx) {
    return pa_context_get_source_info_list(
        ctx,
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          if (eol != 0 || !i) return;
          static_cast<std::vector<SourceEntry>*>(u)->push_back(
              {i->name ? i->name : "", i->description ? i->description : "", i->monitor_of_sink != PA_INVALID_INDEX});
        },
        &out);
  });
  if (!ok) return talvoro::fail("server suara tidak menjawab");
  return out;
}

// The monitor source of the sink `name`; empty when there is no such sink.
Result<std::string> sink_monitor(PulseConn& c, const std::string& name) {
  std::string monitor;
  const bool ok = c.run([&](pa_context* ctx) {
    return pa_context_get_sink_info_by_name(
        ctx, name.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          if (eol != 0 || !i || !i->monitor_source_name) return;
          *static_cast<std::string*>(u) = i->monitor_source_name;
        },
        &monitor);
  });
  if (!ok) return talvoro::fail("server suara tidak menjawab");
  return monitor;
}

// One record stream. Lives on the mainloop's side: every member is touched
// with the mainloop locked. `on_data` gets each chunk with its capture time.
class Recorder {
 public:
  using DataFn = std::function<void(std::optional<std::int64_t>, std::span<const float>)>;
  using EndFn = std::function<void()>;

  Recorder(PulseConn& c, DataFn on_data, EndFn on_end)
      : c_(c), on_data_(std::move(on_data)), on_end_(std::move(on_end)) {}
  ~Recorder() { stop_locked(); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The kind of source a stream stays on. The server moves a stream whose
  // source goes away onto its default source, which can be of the other
  // kind: a microphone unplugged when no other one is left lands on the
  // monitor of a sink (what the PC plays), and the monitor of a sink that goes
  // lands on the microphone (the user's own voice). Such a move ends the
  // stream, as an unplugged one ends; what came from the new source meanwhile
  // is left out.
  //
  // A stream of what the PC plays (`default_output`) stays on the monitor of
  // whichever output is the default: `follow_default_output_locked` moves it
  // there when the default changes (a headset plugged in), and a move of the
  // server's (its output went away) is followed by one to there, rather than
  // ending the stream. While it is on a microphone its audio is left out.
  //
  // A microphone stream may also stay on the microphone the user chose
  // (`stay_on_chosen_locked`). The server moves every stream on its default
  // source to a new default, so a stream moved off the chosen one is moved
  // back while it is there; one that lost it (unplugged) records the default
  // until it is plugged in again (`return_to_chosen_locked`).
  enum class Keeps { any, microphone, monitor, default_output };

  // Creates and connects the stream; it becomes ready asynchronously.
  bool start_locked(const std::string& source, std::optional<std::uint32_t> monitor_input, const char* name,
                    std::uint32_t fragment_bytes, Keeps keeps = Keeps::any) {
    keeps_ = keeps;
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    s_ = pa_stream_new(c_.ctx(), name, &kSpec, &map);
    if (!s_) return false;
    pa_stream_set_state_callback(s_, &Recorder::on_state, this);
    pa_stream_set_read_callback(s_, &Recorder::on_read, this);
    pa_stream_set_overflow_callback(s_, &Recorder::on_overflow, this);
    pa_stream_set_suspended_callback(s_, &Recorder::on_suspended, this);
    if (keeps != Keeps::any) pa_stream_set_moved_callback(s_, &Recorder::on_moved, this);
    if (monitor_input && pa_stream_set_monitor_stream(s_, *monitor_input) < 0) return false;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = fragment_bytes;
    // No timing updates: the chunks are placed by their arrival (ChunkClock).
    return pa_stream_connect_record(s_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
  }

  // Before the start: the name of the chosen microphone and whether the
  // stream starts on it.
  void stay_on_chosen_locked(std::string chosen, bool starts_on_it) {
    chosen_ = std::move(chosen);
    on_chosen_ = starts_on_it;
  }
  bool stays_on_chosen() const { return !chosen_.empty(); }

  // Moves the stream to the chosen microphone when it is elsewhere; fails
  // quietly while that one is not there.
  void return_to_chosen_locked(bool left_out_meanwhile = false) {
    if (chosen_.empty() || on_chosen_ || ended_ || !s_ || return_op_) return;
    if (pa_stream_get_state(s_) != PA_STREAM_READY) return;
    returning_left_out_ = left_out_meanwhile;
    return_op_ = pa_context_move_source_output_by_name(c_.ctx(), pa_stream_get_index(s_), chosen_.c_str(),
                                                       &Recorder::on_returned, this);
    if (!return_op_) returning_left_out_ = false;
  }

  pa_stream_state_t state_locked() const { return s_ ? pa_stream_get_state(s_) : PA_STREAM_FAILED; }
  bool ended_locked() const { return ended_; }

  // Moves a `default_output` stream to the default output's monitor when it
  // is elsewhere; the server's answers come in on the mainloop.
  void follow_default_output_locked() {
    if (keeps_ != Keeps::default_output || ended_ || !s_) return;
    drop_follow_locked();
    follow_op_ = pa_context_get_server_info(c_.ctx(), &Recorder::on_follow_server, this);
  }

  void stop_locked() {
    drop_source_check_locked();
    drop_follow_locked();
    drop_return_locked();
    if (!s_) return;
    pa_stream_set_state_callback(s_, nullptr, nullptr);
    pa_stream_set_read_callback(s_, nullptr, nullptr);
    pa_stream_set_overflow_callback(s_, nullptr, nullptr);
    pa_stream_set_suspended_callback(s_, nullptr, nullptr);
    pa_stream_set_moved_callback(s_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) pa_stream_disconnect(s_);
    pa_stream_unref(s_);
    s_ = nullptr;
    ended_ = true;
  }

 private:
  static void on_state(pa_stream* s, void* u) {
    auto* self = static_cast<Recorder*>(u);
    const auto st = pa_stream_get_state(s);
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !self->ended_) {
      self->ended_ = true;
      if (self->on_end_) self->on_end_();
    }
    self->c_.signal();
  }

  static void on_read(pa_stream* s, std::size_t, void* u) {
    auto* self = static_cast<Recorder*>(u);
    for (std::size_t queued = pa_stream_readable_size(s); queued > 0; queued = pa_stream_readable_size(s)) {
      const void* data = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
      const std::size_t frames = n / kFrameBytes;
      if (data && !self->source_check_ && !self->off_source_ && !self->returning_left_out_) {
        const std::int64_t t = self->clock_.place(monotonic_100ns(), queued / kFrameBytes);
        self->on_data_(t, {static_cast<const float*>(data), frames * kCaptureChannels});
        self->clock_.read(t, frames);
      } else {
        self->clock_.hole(frames);
      }
      pa_stream_drop(s);
    }
  }

  static void on_overflow(pa_stream*, void* u) {
    // The server dropped audio: place the next chunk by its arrival again.
    static_cast<Recorder*>(u)->clock_.restart();
  }

  static void on_suspended(pa_stream*, void* u) {
    // A suspended source sends nothing, and nothing of that time comes later:
    // the first chunk after its resume is placed by its arrival.
    static_cast<Recorder*>(u)->clock_.restart();
  }

  // The query of the source a stream was moved to; cancelled with the stream,
  // so its callback never outlives this recorder.
  void drop_source_check_locked() {
    if (!source_check_) return;
    if (pa_operation_get_state(source_check_) == PA_OPERATION_RUNNING) pa_operation_cancel(source_check_);
    pa_operation_unref(source_check_);
    source_check_ = nullptr;
  }

  static void on_moved(pa_stream* s, void* u) {
    auto* self = static_cast<Recorder*>(u);
    self->drop_source_check_locked();
    self->source_check_ = pa_context_get_source_info_by_index(self->c_.ctx(), pa_stream_get_device_index(s),
                                                              &Recorder::on_moved_to, self);
    self->follow_default_output_locked();
  }

  static void on_moved_to(pa_context*, const pa_source_info* i, int eol, void* u) {
    auto* self = static_cast<Recorder*>(u);
    if (eol != 0) {
      // The answer is in (the query ends by itself): the audio counts again.
      pa_operation_unref(self->source_check_);
      self->source_check_ = nullptr;
      return;
    }
    if (!i || self->ended_ || !self->s_) return;
    const bool monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    if (self->keeps_ == Keeps::default_output) {
      self->off_source_ = !monitor;  // until the move to the default output's monitor
      return;
    }
    if (self->stays_on_chosen()) {
      self->on_chosen_ = i->name && self->chosen_ == i->name;
      if (self->on_chosen_) self->returning_left_out_ = false;
      if (!self->on_chosen_) {
        // Back to the chosen one; its audio is left out until the server has
        // answered. Where that is gone, the kind of this source decides.
        self->moved_to_monitor_ = monitor;
        self->return_to_chosen_locked(/*left_out_meanwhile=*/true);
        if (self->return_op_) return;
      }
    }
    if (monitor == (self->keeps_ == Keeps::monitor)) return;
    self->end_locked();
  }

  void end_locked() {
    ended_ = true;
    if (on_end_) on_end_();
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) pa_stream_disconnect(s_);
  }

  static void on_returned(pa_context*, int success, void* u) {
    // A move that went through comes in as a move of the stream, which
    // lets the audio count again.
    auto* self = static_cast<Recorder*>(u);
    pa_operation_unref(self->return_op_);
    self->return_op_ = nullptr;
    if (success || self->ended_ || !self->s_) return;
    const bool was_left_out = std::exchange(self->returning_left_out_, false);
    if (was_left_out && self->moved_to_monitor_) self->end_locked();
  }

  void drop_return_locked() {
    if (!return_op_) return;
    if (pa_operation_get_state(return_op_) == PA_OPERATION_RUNNING) pa_operation_cancel(return_op_);
    pa_operation_unref(return_op_);
    return_op_ = nullptr;
    returning_left_out_ = false;
  }

  void drop_follow_locked() {
    if (!follow_op_) return;
    if (pa_operation_get_state(follow_op_) == PA_OPERATION_RUNNING) pa_operation_cancel(follow_op_);
    pa_operation_unref(follow_op_);
    follow_op_ = nullptr;
  }

  // The steps of the follow, one query at a time: the default output, its
  // monitor, the move.
  static void on_follow_server(pa_context* ctx, const pa_server_info* i, void* u) {
    auto* self = static_cast<Recorder*>(u);
    pa_operation_unref(self->follow_op_);
    self->follow_op_ = nullptr;
    if (!i || !i->default_sink_name || self->ended_ || !self->s_) return;
    self->follow_target_ = PA_INVALID_INDEX;
    self->follow_op_ = pa_context_get_sink_info_by_name(ctx, i->default_sink_name, &Recorder::on_follow_sink, self);
  }

  static void on_follow_sink(pa_context* ctx, const pa_sink_info* i, int eol, void* u) {
    auto* self = static_cast<Recorder*>(u);
    if (eol == 0) {
      if (i) self->follow_target_ = i->monitor_source;
      return;  // called once more with eol set
    }
    pa_operation_unref(self->follow_op_);
    self->follow_op_ = nullptr;
    if (self->follow_target_ == PA_INVALID_INDEX || self->ended_ || !self->s_) return;
    if (pa_stream_get_state(self->s_) != PA_STREAM_READY) return;
    if (pa_stream_get_device_index(self->s_) == self->follow_target_) return;
    self->follow_op_ = pa_context_move_source_output_by_index(ctx, pa_stream_get_index(self->s_), self->follow_target_,
                                                              &Recorder::on_follow_moved, self);
  }

  static void on_follow_moved(pa_context*, int, void* u) {
    // The stream's moved callback tells where it is now.
    auto* self = static_cast<Recorder*>(u);
    pa_operation_unref(self->follow_op_);
    self->follow_op_ = nullptr;
  }

  PulseConn& c_;
  DataFn on_data_;
  EndFn on_end_;
  pa_stream* s_ = nullptr;
  pa_operation* source_check_ = nullptr;  // while set, the chunks are left out
  pa_operation* follow_op_ = nullptr;     // the follow's query or move under way
  std::uint32_t follow_target_ = PA_INVALID_INDEX;
  bool off_source_ = false;  // a `default_output` stream on a microphone: the chunks are left out
  std::string chosen_;       // the microphone a stream stays on; empty: none
  bool on_chosen_ = false;
  bool moved_to_monitor_ = false;      // where the server moved it off the chosen one
  pa_operation* return_op_ = nullptr;  // the move back under way
  bool returning_left_out_ = false;    // the chunks are left out until it is answered
  Keeps keeps_ = Keeps::any;
  bool ended_ = false;
  linux_audio::ChunkClock clock_;
};

// Captured packets between the mainloop thread and the reader. Buffers go
// round: the reader swaps its spent one in for each packet it takes, and the
// next chunk is copied into one of those, so steady capture allocates nothing.
// With a ready notice, the reader hears once a block's worth is queued rather
// than for every piece the server sends.
class PacketQueue {
 public:
  void notify_when_ready(CaptureStream::ReadyFn ready, std::size_t frames) {
    std::lock_guard g(m_);
    ready_ = std::move(ready);
    ready_frames_ = frames;
  }

  void push(std::optional<std::int64_t> t, std::span<const float> x) {
    bool ready = false;
    {
      std::lock_guard g(m_);
      const std::size_t before = frames_;
      std::vector<float> samples;
      if (!spare_.empty()) {
        samples = std::move(spare_.back());
        spare_.pop_back();
      }
      samples.assign(x.begin(), x.end());
      q_.push_back({t, std::move(samples)});
      frames_ += x.size() / kCaptureChannels;
      while (frames_ > kMaxQueuedFrames) {
        frames_ -= q_.front().samples.size() / kCaptureChannels;
        keep_spare(std::move(q_.front().samples));
        q_.pop_front();
      }
      ready = ready_ && before < ready_frames_ && frames_ >= ready_frames_;
    }
    cv_.notify_all();
    if (ready) ready_();
  }
  // The stream is gone; what was captured can still be read.
  void end() {
    bool ready = false;
    {
      std::lock_guard g(m_);
      ready = !ended_ && ready_;
      ended_ = true;
    }
    cv_.notify_all();
    if (ready) ready_();
  }
  // Closed by the reader: nothing more is handed out.
  void close() {
    {
      std::lock_guard g(m_);
      ended_ = true;
      q_.clear();
      frames_ = 0;
    }
    cv_.notify_all();
  }
  ReadStatus pop(CapturePacket& out, std::chrono::milliseconds max_wait) {
    std::unique_lock g(m_);
    // A read that may not wait asks the queue only: a zero wait on the
    // condition variable still costs a futex call, twice per pass.
    if (max_wait.count() > 0) cv_.wait_for(g, max_wait, [&] { return !q_.empty() || ended_; });
    if (!q_.empty()) {
      CapturePacket& front = q_.front();
      out.time_100ns = front.time_100ns;
      out.samples.swap(front.samples);
      frames_ -= out.samples.size() / kCaptureChannels;
      keep_spare(std::move(front.samples));
      q_.pop_front();
      return ReadStatus::packet;
    }
    return ended_ ? ReadStatus::ended : ReadStatus::timed_out;
  }

 private:
  void keep_spare(std::vector<float> b) {
    if (spare_.size() < kSpareBuffers && b.capacity() > 0) spare_.push_back(std::move(b));
  }
  static constexpr std::size_t kSpareBuffers = 8;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::vector<float>> spare_;
  std::deque<CapturePacket> q_;
  std::size_t frames_ = 0;
  bool ended_ = false;
  CaptureStream::ReadyFn ready_;  // set once, then only read
  std::size_t ready_frames_ = 0;
};

// The microphone the user chose, for a stream that stays on it: its name and
// whether it is the source the stream opens on.
struct Chosen {
  std::string name;
  bool opens_on_it = false;
};

// A stream on one source: a microphone (which may stay on the chosen one) or
// the default sink's monitor (which follows the default sink).
class SourceStream final : public CaptureStream {
 public:
  static Result<std::unique_ptr<CaptureStream>> open(std::shared_ptr<PulseConn> conn, const std::string& source,
                                                     const char* name, Recorder::Keeps keeps, Chosen chosen = {}) {
    auto self = std::unique_ptr<SourceStream>(new SourceStream(std::move(conn)));
    PulseConn& c = *self->conn_;
    c.lock();
    self->rec_ = std::make_unique<Recorder>(
        c, [q = &self->queue_](std::optional<std::int64_t> t, std::span<const float> x) { q->push(t, x); },
        [q = &self->queue_] { q->end(); });
    if (!chosen.name.empty()) self->rec_->stay_on_chosen_locked(std::move(chosen.name), chosen.opens_on_it);
    const bool started = self->rec_->start_locked(source, std::nullopt, name, kSourceFragmentBytes, keeps);
    std::string err = started ? "" : c.error_locked();
    c.unlock();
    if (!started) return talvoro::fail("rekam " + source + ": " + err);
    Recorder* rec = self->rec_.get();
    const bool settled = c.wait(c.deadline(), [&] {
      const auto s = rec->state_locked();
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    c.lock();
    const bool ready = rec->state_locked() == PA_STREAM_READY;
    err = ready ? "" : c.error_locked();
    c.unlock();
    if (!settled) return talvoro::fail("rekam " + source + ": server suara tidak menjawab");
    if (!ready) return talvoro::fail("rekam " + source + ": " + err);
    if (keeps == Recorder::Keeps::default_output) {
      // A change of the default output comes as a server event; on a server
      // that sends none the stream stays where it is.
      c.lock();
      self->subscriber_ = c.subscribe_locked([rec](pa_subscription_event_type_t t, std::uint32_t) {
        if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
          rec->follow_default_output_locked();
        }
      });
      c.unlock();
      (void)c.subscribe_events(PA_SUBSCRIPTION_MASK_SERVER);
      c.lock();
      rec->follow_default_output_locked();  // a change before the events were asked for
      c.unlock();
    } else if (rec->stays_on_chosen()) {
      // The chosen microphone plugged in again comes as a new source.
      c.lock();
      self->subscriber_ = c.subscribe_locked([rec](pa_subscription_event_type_t t, std::uint32_t) {
        if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
            (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) {
          rec->return_to_chosen_locked();
        }
      });
      c.unlock();
      (void)c.subscribe_events(PA_SUBSCRIPTION_MASK_SOURCE);
      c.lock();
      rec->return_to_chosen_locked();  // plugged in before the events were asked for
      c.unlock();
    }
    return std::unique_ptr<CaptureStream>(std::move(self));
  }

  ~SourceStream() override { close(); }

  ReadStatus read(CapturePacket& out, std::chrono::milliseconds max_wait) override {
    return queue_.pop(out, max_wait);
  }

  bool notify_when_ready(ReadyFn ready, std::size_t frames) override {
    queue_.notify_when_ready(std::move(ready), frames);
    return true;
  }

  // A whole fragment, and the delays of a loaded machine.
  std::chrono::milliseconds delivery_delay() const override { return std::chrono::milliseconds{300}; }

  void close() override {
    std::lock_guard g(close_m_);
    if (!conn_) {
      queue_.close();
      return;
    }
    conn_->lock();
    if (subscriber_) conn_->unsubscribe_locked(subscriber_);
    rec_.reset();
    conn_->unlock();
    conn_.reset();
    queue_.close();
  }

 private:
  explicit SourceStream(std::shared_ptr<PulseConn> conn) : conn_(std::move(conn)) {}
  std::mutex close_m_;
  PacketQueue queue_;
  std::shared_ptr<PulseConn> conn_;
  std::unique_ptr<Recorder> rec_;
  std::uint64_t subscriber_ = 0;  // mainloop side
};

using linux_audio::Mixer;

class ProcessStream final : public CaptureStream {
 public:
  // Audio is handed out this long after it is due, so the chunks of every
  // input (30 ms fragments) are in before a moment is mixed. Kept well under
  // one 100 ms block: the recording pads a stream that lags two blocks behind.
  static constexpr std::int64_t kHold100ns = 60 * 10'000;
  static constexpr std::uint64_t kPacketFrames = 960;

  static Result<std::unique_ptr<CaptureStream>> open(std::shared_ptr<PulseConn> conn, std::uint32_t pid) {
    auto self = std::unique_ptr<ProcessStream>(new ProcessStream(std::move(conn), pid));
    PulseConn& c = *self->conn_;
    ProcessStream* me = self.get();
    c.lock();
    self->subscriber_ =
        c.subscribe_locked([me](pa_subscription_event_type_t t, std::uint32_t idx) { me->on_event(t, idx); });
    c.unlock();
    const bool subscribed = c.subscribe_events(PA_SUBSCRIPTION_MASK_SINK_INPUT);
    const bool listed = subscribed && c.run([&](pa_context* ctx) {
      return pa_context_get_sink_input_info_list(ctx, &ProcessStream::on_input, me);
    });
    if (!listed) return talvoro::fail("rekam proses: server suara tidak menjawab");
    return std::unique_ptr<CaptureStream>(std::move(self));
  }

  ~ProcessStream() override { close(); }

  // The hold, the monitors' fragments and the delays of a loaded machine.
  std::chrono::milliseconds delivery_delay() const override { return std::chrono::milliseconds{250}; }

  ReadStatus read(CapturePacket& out, std::chrono::milliseconds max_wait) override {
    const Deadline until = Clock::now() + max_wait;
    std::unique_lock g(m_);
    for (;;) {
      if (closed_) return ReadStatus::ended;
      conn_->lock();
      const bool alive = conn_->good_locked();
      conn_->unlock();
      if (!alive) return ReadStatus::ended;  // the server went away
      const std::int64_t ready_at = monotonic_100ns() - kHold100ns;
      const std::int64_t upto =
          ready_at <= mixer_.anchor() ? 0 : (ready_at - mixer_.anchor()) * kCaptureRate / kCaptureClockTicks;
      if (mixer_.take(static_cast<std::uint64_t>(upto), kPacketFrames, out)) return ReadStatus::packet;
      // Sleep until the next packet is due, or the wait is over.
      const std::uint64_t next = mixer_.base() + kPacketFrames;
      const std::int64_t due =
          mixer_.anchor() + static_cast<std::int64_t>(next) * kCaptureClockTicks / kCaptureRate + kHold100ns;
      const auto wait = std::chrono::microseconds(std::max<std::int64_t>(0, (due - monotonic_100ns()) / 10) + 100);
      const Deadline wake = std::min(until, Clock::now() + wait);
      if (cv_.wait_until(g, wake, [&] { return closed_; })) continue;
      if (Clock::now() >= until) return ReadStatus::timed_out;
    }
  }

  void close() override {
    {
      std::lock_guard g(m_);
      if (closed_) return;
      closed_ = true;
    }
    cv_.notify_all();
    conn_->lock();
    conn_->unsubscribe_locked(subscriber_);
    inputs_.clear();
    // The connection stays with the other streams: the queries still pending
    // are cancelled, so none of their callbacks runs after this.
    for (pa_operation* op : ops_) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    ops_.clear();
    conn_->unlock();
    for (auto* r : pending_) delete r;
    pending_.clear();
    std::lock_guard g(m_);
    conn_.reset();
  }

 private:
  struct AttachRequest {
    ProcessStream* self;
    std::uint32_t input;
  };

  ProcessStream(std::shared_ptr<PulseConn> conn, std::uint32_t pid)
      : conn_(std::move(conn)), pid_(pid), mixer_(monotonic_100ns()) {}

  bool in_tree(std::uint32_t p) const { return linux_audio::process_tree(pid_).contains(p); }

  // --- mainloop side (lock held) ---
  // Keeps a query of this stream until the close; the finished ones go.
  bool track(pa_operation* op) {
    if (!op) return false;
    std::erase_if(ops_, [](pa_operation* o) {
      if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(o);
      return true;
    });
    ops_.push_back(op);
    return true;
  }

  void query_input(std::uint32_t idx) {
    track(pa_context_get_sink_input_info(conn_->ctx(), idx, &ProcessStream::on_input, this));
  }

  void on_event(pa_subscription_event_type_t t, std::uint32_t idx) {
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      inputs_.erase(idx);
      mixer_.forget(idx);
      return;
    }
    query_input(idx);  // new, or changed (moved to another sink)
  }

  static void on_input(pa_context*, const pa_sink_input_info* i, int eol, void* u) {
    auto* self = static_cast<ProcessStream*>(u);
    if (eol != 0 || !i) return;
    const char* pid_text = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    std::uint32_t pid = 0;
    if (!pid_text || std::from_chars(pid_text, pid_text + std::strlen(pid_text), pid).ec != std::errc()) return;
    if (!self->in_tree(pid)) return;
    auto it = self->inputs_.find(i->index);
    if (it != self->inputs_.end() && it->second.sink == i->sink && !it->second.rec->ended_locked()) return;
    auto* req = new AttachRequest{self, i->index};
    self->pending_.insert(req);
    if (!self->track(pa_context_get_sink_info_by_index(self->conn_->ctx(), i->sink, &ProcessStream::on_sink, req))) {
      self->pending_.erase(req);
      delete req;
    }
  }

  static void on_sink(pa_context*, const pa_sink_info* s, int eol, void* u) {
    auto* req = static_cast<AttachRequest*>(u);
    ProcessStream* self = req->self;
    if (eol == 0 && s && s->monitor_source_name) {
      self->attach(req->input, s->index, s->monitor_source_name);
      return;  // called once more with eol set
    }
    self->pending_.erase(req);
    delete req;
  }

  void attach(std::uint32_t input, std::uint32_t sink, const std::string& monitor) {
    auto rec = std::make_unique<Recorder>(
        *conn_,
        [this, input](std::optional<std::int64_t> t, std::span<const float> x) { mixer_.add(input, t, x); },
        [this, input] {
          // The input ended or moved: look again (and re-attach when it is still there).
          mixer_.forget(input);
          query_input(input);
        });
    if (!rec->start_locked(monitor, input, "talvoro-loopback", kMonitorFragmentBytes)) return;
    inputs_[input] = Input{sink, std::move(rec)};
  }

  struct Input {
    std::uint32_t sink;
    std::unique_ptr<Recorder> rec;
  };

  std::shared_ptr<PulseConn> conn_;
  const std::uint32_t pid_;
  std::map<std::uint32_t, Input> inputs_;  // mainloop side
  std::set<AttachRequest*> pending_;       // mainloop side
  std::vector<pa_operation*> ops_;         // mainloop side
  std::uint64_t subscriber_ = 0;
  Mixer mixer_;
  std::mutex m_;
  std::condition_variable cv_;
  bool closed_ = false;
};

class PulseRenderStream final : public RenderStream {
 public:
  static Result<std::unique_ptr<RenderStream>> open(std::shared_ptr<PulseConn> conn) {
    auto self = std::unique_ptr<PulseRenderStream>(new PulseRenderStream(std::move(conn)));
    PulseConn& c = *self->conn_;
    c.lock();
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    self->s_ = pa_stream_new(c.ctx(), "talvoro-nada-uji", &kSpec, &map);
    bool started = self->s_ != nullptr;
    if (started) {
      pa_stream_set_state_callback(self->s_, &PulseRenderStream::wake, &c);
      pa_stream_set_write_callback(self->s_, &PulseRenderStream::wake_write, &c);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = kRenderAheadBytes;
      attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
      started = pa_stream_connect_playback(self->s_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0;
    }
    std::string err = started ? "" : c.error_locked();
    c.unlock();
    if (!started) return talvoro::fail("putar: " + err);
    pa_stream* s = self->s_;
    const bool settled = c.wait(c.deadline(), [&] {
      const auto st = pa_stream_get_state(s);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
    c.lock();
    const bool ready = pa_stream_get_state(s) == PA_STREAM_READY;
    err = ready ? "" : c.error_locked();
    c.unlock();
    if (!settled) return talvoro::fail("putar: server suara tidak menjawab");
    if (!ready) return talvoro::fail("putar: " + err);
    return std::unique_ptr<RenderStream>(std::move(self));
  }

  ~PulseRenderStream() override {
    conn_->lock();
    if (s_) {
      pa_stream_set_state_callback(s_, nullptr, nullptr);
      pa_stream_set_write_callback(s_, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) pa_stream_disconnect(s_);
      pa_stream_unref(s_);
    }
    conn_->unlock();
  }

  Result<std::size_t> write(std::span<const float> samples, std::chrono::milliseconds max_wait) override {
    PulseConn& c = *conn_;
    std::size_t room = 0;
    bool good = true;
    c.wait(Clock::now() + max_wait, [&] {
      good = PA_STREAM_IS_GOOD(pa_stream_get_state(s_));
      room = good ? pa_stream_writable_size(s_) : 0;
      return !good || room >= kFrameBytes;
    });
    if (!good) return talvoro::fail("putar: aliran terputus");
    const std::size_t frames = std::min(room / kFrameBytes, samples.size() / kCaptureChannels);
    if (frames == 0) return std::size_t{0};
    c.lock();
    const int r = pa_stream_write(s_, samples.data(), frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    std::string err = r < 0 ? c.error_locked() : "";
    c.unlock();
    if (r < 0) return talvoro::fail("putar: " + err);
    return frames;
  }

  Status drain(std::chrono::milliseconds max_wait) override {
    PulseConn& c = *conn_;
    pa_operation* op = nullptr;
    c.lock();
    op = pa_stream_drain(s_, nullptr, nullptr);
    if (op) pa_operation_set_state_callback(op, &PulseConn::wake_op, &c);
    c.unlock();
    if (!op) return talvoro::fail("putar: drain gagal");
    const bool done = c.wait(Clock::now() + max_wait, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    c.lock();
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    c.unlock();
    if (!done) return talvoro::fail("putar: server suara tidak menjawab");
    return {};
  }

 private:
  explicit PulseRenderStream(std::shared_ptr<PulseConn> conn) : conn_(std::move(conn)) {}
  static void wake(pa_stream*, void* c) { static_cast<PulseConn*>(c)->signal(); }
  static void wake_write(pa_stream*, std::size_t, void* c) { static_cast<PulseConn*>(c)->signal(); }

  std::shared_ptr<PulseConn> conn_;
  pa_stream* s_ = nullptr;
};

}  // namespace

PulseAudioPlatform::PulseAudioPlatform() : PulseAudioPlatform(Options{}) {}
PulseAudioPlatform::PulseAudioPlatform(Options options) : options_(std::move(options)) {}

std::int64_t PulseAudioPlatform::capture_clock_now() const { return monotonic_100ns(); }

Result<std::shared_ptr<PulseConn>> PulseAudioPlatform::capture_conn() {
  std::lock_guard g(conn_m_);
  if (auto held = capture_conn_.lock()) {
    held->lock();
    const bool good = held->good_locked();
    held->unlock();
    if (good) return held;
  }
  auto conn = PulseConn::open(options_, PulseConn::Reads::batched);
  if (!conn) return talvoro::fail(conn.error());
  capture_conn_ = *conn;
  return conn;
}

Result<std::vector<CaptureDevice>> PulseAudioPlatform::capture_devices() {
  auto conn = capture_conn();
  if (!conn) return talvoro::fail(conn.error());
  auto info = server_info(**conn);
  if (!info) return talvoro::fail(info.error());
  auto sources = list_sources(**conn);
  if (!sources) return talvoro::fail(sources.error());
  std::vector<CaptureDevice> out;
  for (const auto& s : *sources) {
    if (s.is_monitor) continue;
    out.push_back({s.name, s.description.empty() ? s.name : s.description, s.name == info->default_source});
  }
  return out;
}

Result<std::unique_ptr<CaptureStream>> PulseAudioPlatform::open_microphone(const std::optional<std::string>& id) {
  auto conn = capture_conn();
  if (!conn) return talvoro::fail(conn.error());
  auto info = server_info(**conn);
  if (!info) return talvoro::fail(info.error());
  auto sources = list_sources(**conn);
  if (!sources) return talvoro::fail(sources.error());
  auto is_microphone = [&](const std::string& name) {
    return std::any_of(sources->begin(), sources->end(),
                       [&](const SourceEntry& s) { return s.name == name && !s.is_monitor; });
  };
  if (id && !id->empty()) {
    const bool known = std::any_of(sources->begin(), sources->end(), [&](const SourceEntry& s) { return s.name == *id; });
    if (known && is_microphone(*id)) {
      return SourceStream::open(std::move(conn).value(), *id, "talvoro-mik", Recorder::Keeps::microphone,
                                Chosen{*id, true});
    }
    if (known) return SourceStream::open(std::move(conn).value(), *id, "talvoro-mik", Recorder::Keeps::monitor);
    // An output device: its monitor.
    auto monitor = sink_monitor(**conn, *id);
    if (monitor && !monitor->empty()) {
      return SourceStream::open(std::move(conn).value(), *monitor, "talvoro-mik", Recorder::Keeps::monitor);
    }
  }
  // With no microphone left the server makes a monitor its default source:
  // that is the PC's sound, which the participants' channel records already.
  if (!is_microphone(info->default_source)) return talvoro::fail("tidak ada mikrofon");
  // A chosen microphone that is not plugged in: the default one records until it is.
  Chosen chosen;
  if (id && !id->empty()) chosen.name = *id;
  return SourceStream::open(std::move(conn).value(), info->default_source, "talvoro-mik", Recorder::Keeps::microphone,
                            std::move(chosen));
}

Result<std::unique_ptr<CaptureStream>> PulseAudioPlatform::open_system_loopback() {
  auto conn = capture_conn();
  if (!conn) return talvoro::fail(conn.error());
  auto info = server_info(**conn);
  if (!info) return talvoro::fail(info.error());
  if (info->default_sink.empty()) return talvoro::fail("tidak ada perangkat keluaran");
  auto monitor = sink_monitor(**conn, info->default_sink);
  if (!monitor) return talvoro::fail(monitor.error());
  if (monitor->empty()) return talvoro::fail("tidak ada perangkat keluaran");
  return SourceStream::open(std::move(conn).value(), *monitor, "talvoro-loopback", Recorder::Keeps::default_output);
}

Result<std::unique_ptr<CaptureStream>> PulseAudioPlatform::open_process_loopback(std::uint32_t pid) {
  if (!linux_audio::process_exists(pid)) return talvoro::fail("proses " + std::to_string(pid) + " tidak ada");
  auto conn = capture_conn();
  if (!conn) return talvoro::fail(conn.error());
  (*conn)->lock();
  // Monitor streams of one sink-input came with protocol 13.
  const bool capable = pa_context_get_server_protocol_version((*conn)->ctx()) >= 13;
  (*conn)->unlock();
  if (!capable) return talvoro::fail("server suara tidak bisa merekam per proses");
  return ProcessStream::open(std::move(conn).value(), pid);
}

Status PulseAudioPlatform::probe_process_loopback() {
  auto s = open_process_loopback(static_cast<std::uint32_t>(::getpid()));
  if (!s) return talvoro::fail(s.error());
  (*s)->close();
  return {};
}

Result<std::unique_ptr<RenderStream>> PulseAudioPlatform::open_render() {
  auto conn = PulseConn::open(options_, PulseConn::Reads::at_once);
  if (!conn) return talvoro::fail(conn.error());
  return PulseRenderStream::open(std::move(conn).value());
}

}  // namespace talvoro::platform
