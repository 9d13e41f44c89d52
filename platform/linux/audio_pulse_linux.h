// The audio platform on a PulseAudio server (also pipewire-pulse): the
// asynchronous API on a mainloop thread of its own, and a bounded wait on
// every step so a hung server never hangs a caller. The capture streams open
// at one time share one connection: a server that sends every few
// milliseconds (while a meeting program plays and records) then wakes one
// thread, not one per stream, and that thread reads it in batches.
//
// - microphones: the sources that are not monitors of a sink;
// - whole-PC loopback: the monitor of the default sink;
// - one process tree: a monitor stream per sink-input whose
//   application.process.id lies in the tree, re-attached as they come, move
//   and go, mixed on one timeline;
// - source fragments of 100 ms; capture times follow the chain of chunks,
//   placed by their arrival, on CLOCK_MONOTONIC.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/api/audio.h"

namespace talvoro::platform {

class PulseConn;

class PulseAudioPlatform final : public AudioPlatform {
 public:
  struct Options {
    std::string app_name = "talvoro-desktop";
    // Server address ("unix:/path"); none: the client's default ($PULSE_SERVER, ...).
    std::optional<std::string> server;
    // Bound of each wait on the server: connecting, a query, a stream start.
    std::chrono::milliseconds timeout{3000};
  };
  PulseAudioPlatform();
  explicit PulseAudioPlatform(Options options);

  std::int64_t capture_clock_now() const override;
  Result<std::vector<CaptureDevice>> capture_devices() override;
  Result<std::unique_ptr<CaptureStream>> open_microphone(const std::optional<std::string>& id) override;
  Result<std::unique_ptr<CaptureStream>> open_system_loopback() override;
  Result<std::unique_ptr<CaptureStream>> open_process_loopback(std::uint32_t pid) override;
  Status probe_process_loopback() override;
  Result<std::unique_ptr<RenderStream>> open_render() override;

 private:
  // The connection the capture streams share: the one still held by an open
  // stream, else a new one.
  Result<std::shared_ptr<PulseConn>> capture_conn();

  Options options_;
  std::mutex conn_m_;
  std::weak_ptr<PulseConn> capture_conn_;
};

}  // namespace talvoro::platform
