// Audio devices and streams: capture from a microphone, loopback of everything
// the PC plays, loopback of one process tree, and a render stream for the test
// tone. Every stream carries 48 kHz stereo 32-bit float, interleaved.
//
// Times are in 100-ns units of the capture clock (`capture_clock_now`), a
// monotonic clock shared by every stream of one AudioPlatform, so packet times
// of different streams compare directly.
//
// Every call returns within a bounded time, also when the sound server hangs;
// an open gives up sooner when asked to (GiveUpOpensWhen).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace talvoro::platform {

inline constexpr std::uint32_t kCaptureRate = 48000;
inline constexpr std::uint32_t kCaptureChannels = 2;
// Ticks of the capture clock per second (100-ns units).
inline constexpr std::int64_t kCaptureClockTicks = 10'000'000;

// One captured buffer.
struct CapturePacket {
  // When the first frame was captured (capture clock); absent when the
  // platform could not tell.
  std::optional<std::int64_t> time_100ns;
  std::vector<float> samples;  // interleaved stereo at 48 kHz, whole frames
};

struct CaptureDevice {
  std::string id;    // stable while the device exists; what the setting `mik_id` stores
  std::string name;  // for people
  bool is_default = false;
};

enum class ReadStatus { packet, timed_out, ended };

// A running capture stream. Used by one thread; `close` may be called from any.
class CaptureStream {
 public:
  using ReadyFn = std::function<void()>;

  virtual ~CaptureStream() = default;
  // Asks the stream to call `ready` (from a thread of its own, possibly with
  // its locks held: `ready` only signals) once at least `frames` are readable
  // since the reader last emptied it, and when it ends, so that the reader
  // can wait for several streams at once and read each with no wait. False
  // when the stream cannot tell: its reader then waits in `read`. Called
  // before the first read, at most once.
  virtual bool notify_when_ready(ReadyFn ready, std::size_t frames) {
    (void)ready;
    (void)frames;
    return false;
  }
  // Waits at most `max_wait` for the next packet. `ended` means the stream
  // is gone for good (device removed, server lost, closed).
  virtual ReadStatus read(CapturePacket& out, std::chrono::milliseconds max_wait) = 0;
  // Stops capturing; a blocked read returns `ended`. Idempotent.
  virtual void close() = 0;
  // How long audio may take from its capture to `read` (the server hands it
  // out in fragments): at the stop, the reader waits at most this long for
  // the audio captured before it.
  virtual std::chrono::milliseconds delivery_delay() const { return std::chrono::milliseconds{0}; }
};

// A running playback stream on the default output.
class RenderStream {
 public:
  virtual ~RenderStream() = default;
  // Queues interleaved stereo frames, waiting at most `max_wait` for room;
  // returns how many frames were taken (possibly fewer than given).
  virtual Result<std::size_t> write(std::span<const float> samples, std::chrono::milliseconds max_wait) = 0;
  // Waits at most `max_wait` until what was queued has been played.
  virtual Status drain(std::chrono::milliseconds max_wait) = 0;
};

// While one lives, the opens of this thread give up soon after `flag` is
// raised, failing as a wait that ran out does, instead of waiting out each
// step's bound: a recording that is stopped need not wait for a sound server
// that no longer answers. Scopes nest; the innermost one counts.
class GiveUpOpensWhen {
 public:
  explicit GiveUpOpensWhen(const std::atomic<bool>& flag) : outer_(current_) { current_ = &flag; }
  ~GiveUpOpensWhen() { current_ = outer_; }
  GiveUpOpensWhen(const GiveUpOpensWhen&) = delete;
  GiveUpOpensWhen& operator=(const GiveUpOpensWhen&) = delete;

  // Whether this thread's opens watch a flag at all.
  static bool watched() { return current_ != nullptr; }
  // Whether this thread's opens are to give up now.
  static bool now() { return current_ && current_->load(); }

 private:
  const std::atomic<bool>* outer_;
  static inline thread_local const std::atomic<bool>* current_ = nullptr;
};

class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;

  // The capture clock now, in 100-ns units. Thread-safe.
  virtual std::int64_t capture_clock_now() const = 0;

  // Active microphones in the system's order, the default marked.
  virtual Result<std::vector<CaptureDevice>> capture_devices() = 0;
  // The microphone `id`; an unknown or absent id falls back to the default
  // microphone. An id that names an output device captures its loopback.
  virtual Result<std::unique_ptr<CaptureStream>> open_microphone(const std::optional<std::string>& id) = 0;
  // Everything the default output device plays.
  virtual Result<std::unique_ptr<CaptureStream>> open_system_loopback() = 0;
  // Only what the process `pid` and its descendants play (silence while they
  // play nothing). Fails when the process does not exist or the platform
  // cannot capture per process.
  virtual Result<std::unique_ptr<CaptureStream>> open_process_loopback(std::uint32_t pid) = 0;
  // Whether per-process loopback can be set up here at all (opens and closes one).
  virtual Status probe_process_loopback() = 0;
  // A playback stream on the default output device.
  virtual Result<std::unique_ptr<RenderStream>> open_render() = 0;
};

}  // namespace talvoro::platform
