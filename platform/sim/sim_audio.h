// A scriptable audio platform for tests. Program face: AudioPlatform. Test
// face: script the devices, the processes that exist, a failure of any call,
// the capture clock and the packets (with times, silence, holes and ends) that
// each kind of stream delivers; read back what was opened and played.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/api/audio.h"

namespace talvoro::platform {

enum class SimStreamKind { microphone, system_loopback, process_loopback };

// What one kind of stream delivers. Shared by every stream of that kind that
// is open, so a test can feed packets before or after the program opens it.
class SimCaptureFeed {
 public:
  void push(CapturePacket p);
  // `frames` of silence captured at `time_100ns`.
  void push_silence(std::optional<std::int64_t> time_100ns, std::size_t frames);
  // Ends the stream (device gone): reads return `ended` once drained.
  void end();
  // Packets not yet read.
  std::size_t pending() const;

 private:
  friend class SimCaptureStream;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<CapturePacket> queue_;
  std::size_t frames_ = 0;  // queued
  bool ended_ = false;
  CaptureStream::ReadyFn ready_;  // of the stream that asked for notices
  std::size_t ready_frames_ = 0;
};

struct SimOpen {
  SimStreamKind kind;
  std::optional<std::string> requested;  // microphone id asked for
  std::string device;                     // what was opened (device id or "pid:N")
};

class SimAudioPlatform final : public AudioPlatform {
 public:
  SimAudioPlatform();

  std::int64_t capture_clock_now() const override;
  Result<std::vector<CaptureDevice>> capture_devices() override;
  Result<std::unique_ptr<CaptureStream>> open_microphone(const std::optional<std::string>& id) override;
  Result<std::unique_ptr<CaptureStream>> open_system_loopback() override;
  Result<std::unique_ptr<CaptureStream>> open_process_loopback(std::uint32_t pid) override;
  Status probe_process_loopback() override;
  Result<std::unique_ptr<RenderStream>> open_render() override;

  // --- test face ---
  void set_devices(std::vector<CaptureDevice> devices);
  void set_processes(std::set<std::uint32_t> pids);
  void set_clock(std::int64_t t_100ns);
  // The next calls of this name fail with `message` (until cleared with nullopt).
  // Names: "capture_devices", "open_microphone", "open_system_loopback",
  // "open_process_loopback", "probe_process_loopback", "open_render", "render_write".
  void fail(const std::string& call, std::optional<std::string> message);
  // Calls of this name wait, as on a server that never answers, until the
  // hang is lifted or the calling thread's opens are given up
  // (GiveUpOpensWhen), which fails them as a wait that ran out does.
  void hang(const std::string& call, bool on);
  // Calls waiting in a hang now.
  int hanging() const;
  std::shared_ptr<SimCaptureFeed> feed(SimStreamKind kind);
  // A fresh feed for the streams of `kind` opened from now on (the sound
  // server came back); the streams open now keep the old one.
  std::shared_ptr<SimCaptureFeed> new_feed(SimStreamKind kind);
  std::vector<SimOpen> opens() const;
  // Number of streams open now (closed or destroyed ones not counted).
  int open_streams() const;
  // Whether capture streams give ready notices (as the PulseAudio source
  // streams do) or leave their reader waiting in `read`; they do by default.
  void set_ready_notices(bool on);
  std::vector<float> rendered() const;

  struct Shared;

 private:
  std::optional<std::string> failure(const std::string& call) const;
  Result<std::unique_ptr<CaptureStream>> open(SimStreamKind kind, std::optional<std::string> requested,
                                              std::string device);
  std::shared_ptr<Shared> s_;
};

}  // namespace talvoro::platform
