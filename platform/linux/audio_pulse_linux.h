// The audio platform on a PulseAudio server (also pipewire-pulse): the
// asynchronous API on a threaded mainloop, one connection per stream, and a
// bounded wait on every step so a hung server never hangs a caller.
//
// - microphones: the sources that are not monitors of a sink;
// - whole-PC loopback: the monitor of the default sink;
// - one process tree: a monitor stream per sink-input whose
//   application.process.id lies in the tree, re-attached as they come, move
//   and go, mixed on one timeline;
// - fragments of about 20 ms; capture times are arrival minus the stream's
//   latency, on CLOCK_MONOTONIC.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/api/audio.h"

namespace talvoro::platform {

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
  Options options_;
};

}  // namespace talvoro::platform
