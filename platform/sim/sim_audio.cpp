/*
 * An in-memory audio platform: test code queues packets and scripts devices, failures and hangs,
 * and the program meets them through the ordinary platform interface. An open first passes the
 * scripted hang and failure check, then picks its source, is logged and gets a stream on the feed
 * of its kind; reads take packets from that feed. Platform and streams share one state block under
 * its own mutex, while each feed has another. No method here holds both at once, and neither may
 * be locked twice by one thread, so helpers that lock run before their caller does.
 */
#include "platform/sim/sim_audio.h"

#include <algorithm>
#include <chrono>

namespace talvoro::platform {

// Held by shared_ptr from the platform and its streams, so a stream can still close or write after
// the platform object is gone.
struct SimAudioPlatform::Shared {
  mutable std::mutex m;
  std::vector<CaptureDevice> devices;
  std::set<std::uint32_t> processes;
  std::int64_t clock = 0;
  std::map<std::string, std::string> failures;
  std::set<std::string> hangs;
  int hanging = 0;
  std::condition_variable hang_cv;
  std::map<SimStreamKind, std::shared_ptr<SimCaptureFeed>> feeds;
  std::vector<SimOpen> opens;
  int open_streams = 0;
  bool ready_notices = true;
  std::vector<float> rendered;
};

// A feed outlives its streams and a later stream may ask for notices while
// it is fed: the notice is copied under the lock and called outside it.
void SimCaptureFeed::push(CapturePacket p) {
  CaptureStream::ReadyFn tell;
  {
    std::lock_guard lock(m_);
    const std::size_t before = frames_;
    frames_ += p.samples.size() / kCaptureChannels;
    queue_.push_back(std::move(p));
    // Only the push that crosses the mark gives notice. With a mark of 480 frames and 300 queued,
    // pushing 240 makes 540 and tells; the next push stays quiet unless reads have brought the
    // count below 480. While the mark is 0 no push tells.
    if (before < ready_frames_ && frames_ >= ready_frames_) tell = ready_;
  }
  cv_.notify_all();
  if (tell) tell();
}

void SimCaptureFeed::push_silence(std::optional<std::int64_t> time_100ns, std::size_t frames) {
  push(CapturePacket{time_100ns, std::vector<float>(frames * kCaptureChannels, 0.0f)});
}

void SimCaptureFeed::end() {
  CaptureStream::ReadyFn tell;
  {
    std::lock_guard lock(m_);
    // The end is told whatever the frame count, since a reader waiting for its mark would get no
    // further notice. A repeated end tells nothing.
    if (!ended_) tell = ready_;
    ended_ = true;
  }
  cv_.notify_all();
  if (tell) tell();
}

std::size_t SimCaptureFeed::pending() const {
  std::lock_guard lock(m_);
  return queue_.size();
}

class SimCaptureStream final : public CaptureStream {
 public:
  SimCaptureStream(std::shared_ptr<SimCaptureFeed> feed, std::shared_ptr<SimAudioPlatform::Shared> owner,
                   bool ready_notices)
      : feed_(std::move(feed)), owner_(std::move(owner)), ready_notices_(ready_notices) {}
  ~SimCaptureStream() override { close(); }

  // The feed keeps one callback and one mark, so a later registration replaces the earlier one,
  // even from another stream. False means nothing was registered and the reader has to wait in
  // read.
  bool notify_when_ready(ReadyFn ready, std::size_t frames) override {
    if (!ready_notices_) return false;
    bool now = false;
    {
      std::lock_guard lock(feed_->m_);
      feed_->ready_ = ready;
      feed_->ready_frames_ = frames;
      // A push tells only on crossing the mark, so a level already reached, or an end already
      // given, has to be noticed here.
      now = feed_->frames_ >= frames || feed_->ended_;
    }
    if (now) ready();  // fed before the stream was read
    return true;
  }

  // The order of checks matters: a closed stream ends at once even with packets queued, while an
  // ended feed first hands out what it still holds. Streams on the same feed compete, each packet
  // going to one of them.
  ReadStatus read(CapturePacket& out, std::chrono::milliseconds max_wait) override {
    std::unique_lock lock(feed_->m_);
    feed_->cv_.wait_for(lock, max_wait, [&] { return closed_ || !feed_->queue_.empty() || feed_->ended_; });
    if (closed_) return ReadStatus::ended;
    if (!feed_->queue_.empty()) {
      out = std::move(feed_->queue_.front());
      feed_->queue_.pop_front();
      // Counted from out because the queued packet has been moved from and removed. The division
      // matches the one in push, so an emptied queue counts 0 frames.
      feed_->frames_ -= out.samples.size() / kCaptureChannels;
      return ReadStatus::packet;
    }
    return feed_->ended_ ? ReadStatus::ended : ReadStatus::timed_out;
  }

  void close() override {
    {
      std::lock_guard lock(feed_->m_);
      // The destructor closes too; this return keeps an explicit close from lowering the open
      // count twice.
      if (closed_) return;
      closed_ = true;
    }
    // Wakes a read blocked in this stream. Other streams' readers on the feed wake as well, find
    // their condition unchanged and wait on.
    feed_->cv_.notify_all();
    std::lock_guard lock(owner_->m);
    --owner_->open_streams;
  }

 private:
  std::shared_ptr<SimCaptureFeed> feed_;
  std::shared_ptr<SimAudioPlatform::Shared> owner_;
  const bool ready_notices_;
  bool closed_ = false;  // guarded by feed_->m_
};

class SimRenderStream final : public RenderStream {
 public:
  explicit SimRenderStream(std::shared_ptr<SimAudioPlatform::Shared> owner) : owner_(std::move(owner)) {}
  Result<std::size_t> write(std::span<const float> samples, std::chrono::milliseconds) override {
    std::lock_guard lock(owner_->m);
    // Looked up at each write, so a failure scripted after the stream was opened takes effect on
    // the next one, and the rejected samples are not recorded.
    if (auto it = owner_->failures.find("render_write"); it != owner_->failures.end()) return talvoro::fail(it->second);
    owner_->rendered.insert(owner_->rendered.end(), samples.begin(), samples.end());
    return samples.size() / kCaptureChannels;
  }
  // Nothing is left to play out, as write stores its samples at once.
  Status drain(std::chrono::milliseconds) override { return {}; }

 private:
  std::shared_ptr<SimAudioPlatform::Shared> owner_;
};

SimAudioPlatform::SimAudioPlatform() : s_(std::make_shared<Shared>()) {}

std::optional<std::string> SimAudioPlatform::failure(const std::string& call) const {
  std::unique_lock lock(s_->m);
  if (s_->hangs.contains(call)) {
    ++s_->hanging;
    while (s_->hangs.contains(call) && !GiveUpOpensWhen::now()) {
      // Waiting releases the mutex, so hang and hanging can run meanwhile. The short timeout is
      // there because giving up does not signal this condition variable; it is polled about every
      // millisecond.
      s_->hang_cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    --s_->hanging;
    if (GiveUpOpensWhen::now()) return "server suara tidak menjawab";
  }
  // Also reached after a hang is lifted, so a call can hang first and then fail with its scripted
  // message.
  if (auto it = s_->failures.find(call); it != s_->failures.end()) return it->second;
  return std::nullopt;
}

std::int64_t SimAudioPlatform::capture_clock_now() const {
  std::lock_guard lock(s_->m);
  return s_->clock;
}

Result<std::vector<CaptureDevice>> SimAudioPlatform::capture_devices() {
  if (auto f = failure("capture_devices")) return talvoro::fail(*f);
  std::lock_guard lock(s_->m);
  return s_->devices;
}

Result<std::unique_ptr<CaptureStream>> SimAudioPlatform::open(SimStreamKind kind, std::optional<std::string> requested,
                                                              std::string device) {
  auto f = feed(kind);
  std::lock_guard lock(s_->m);
  s_->opens.push_back({kind, std::move(requested), std::move(device)});
  ++s_->open_streams;
  // The notice setting is copied here; changing it later affects only streams opened afterwards.
  return std::unique_ptr<CaptureStream>(std::make_unique<SimCaptureStream>(f, s_, s_->ready_notices));
}

Result<std::unique_ptr<CaptureStream>> SimAudioPlatform::open_microphone(const std::optional<std::string>& id) {
  if (auto f = failure("open_microphone")) return talvoro::fail(*f);
  std::string chosen;
  {
    std::lock_guard lock(s_->m);
    const auto& d = s_->devices;
    auto it = id ? std::find_if(d.begin(), d.end(), [&](const CaptureDevice& c) { return c.id == *id; }) : d.end();
    // An unknown id falls back to the default device. With "usb" and default "builtin", asking for
    // "hdmi" logs "hdmi" as requested and "builtin" as opened.
    if (it == d.end()) it = std::find_if(d.begin(), d.end(), [](const CaptureDevice& c) { return c.is_default; });
    if (it == d.end()) return talvoro::fail("tidak ada mikrofon");
    // Copied because the iterator may dangle once the lock is released and the devices are
    // replaced.
    chosen = it->id;
  }
  return open(SimStreamKind::microphone, id, chosen);
}

Result<std::unique_ptr<CaptureStream>> SimAudioPlatform::open_system_loopback() {
  if (auto f = failure("open_system_loopback")) return talvoro::fail(*f);
  return open(SimStreamKind::system_loopback, std::nullopt, "default-output");
}

Result<std::unique_ptr<CaptureStream>> SimAudioPlatform::open_process_loopback(std::uint32_t pid) {
  if (auto f = failure("open_process_loopback")) return talvoro::fail(*f);
  {
    std::lock_guard lock(s_->m);
    // Checked only at opening; removing the process later leaves its stream running.
    if (!s_->processes.contains(pid)) return talvoro::fail("proses " + std::to_string(pid) + " tidak ada");
  }
  return open(SimStreamKind::process_loopback, std::nullopt, "pid:" + std::to_string(pid));
}

Status SimAudioPlatform::probe_process_loopback() {
  if (auto f = failure("probe_process_loopback")) return talvoro::fail(*f);
  return {};
}

Result<std::unique_ptr<RenderStream>> SimAudioPlatform::open_render() {
  if (auto f = failure("open_render")) return talvoro::fail(*f);
  // Render streams are neither logged among the opens nor counted as open.
  return std::unique_ptr<RenderStream>(std::make_unique<SimRenderStream>(s_));
}

void SimAudioPlatform::set_devices(std::vector<CaptureDevice> devices) {
  std::lock_guard lock(s_->m);
  s_->devices = std::move(devices);
}
void SimAudioPlatform::set_processes(std::set<std::uint32_t> pids) {
  std::lock_guard lock(s_->m);
  s_->processes = std::move(pids);
}
void SimAudioPlatform::set_clock(std::int64_t t) {
  std::lock_guard lock(s_->m);
  s_->clock = t;
}
void SimAudioPlatform::fail(const std::string& call, std::optional<std::string> message) {
  std::lock_guard lock(s_->m);
  if (message) {
    s_->failures[call] = *message;
  } else {
    s_->failures.erase(call);
  }
}
void SimAudioPlatform::hang(const std::string& call, bool on) {
  {
    std::lock_guard lock(s_->m);
    if (on) {
      s_->hangs.insert(call);
    } else {
      s_->hangs.erase(call);
    }
  }
  s_->hang_cv.notify_all();
}
int SimAudioPlatform::hanging() const {
  std::lock_guard lock(s_->m);
  return s_->hanging;
}
std::shared_ptr<SimCaptureFeed> SimAudioPlatform::feed(SimStreamKind kind) {
  std::lock_guard lock(s_->m);
  auto& f = s_->feeds[kind];
  // Created on first request, by test or by stream, so packets pushed before an open are waiting
  // for it.
  if (!f) f = std::make_shared<SimCaptureFeed>();
  return f;
}
std::shared_ptr<SimCaptureFeed> SimAudioPlatform::new_feed(SimStreamKind kind) {
  std::lock_guard lock(s_->m);
  auto& f = s_->feeds[kind];
  f = std::make_shared<SimCaptureFeed>();
  return f;
}
std::vector<SimOpen> SimAudioPlatform::opens() const {
  std::lock_guard lock(s_->m);
  return s_->opens;
}
void SimAudioPlatform::set_ready_notices(bool on) {
  std::lock_guard lock(s_->m);
  s_->ready_notices = on;
}

int SimAudioPlatform::open_streams() const {
  std::lock_guard lock(s_->m);
  return s_->open_streams;
}
std::vector<float> SimAudioPlatform::rendered() const {
  std::lock_guard lock(s_->m);
  return s_->rendered;
}

}  // namespace talvoro::platform
