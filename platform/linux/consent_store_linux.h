// The microphone consent store on Linux, made from the sound server's
// capture streams (PulseAudio source-outputs, also on pipewire-pulse): one
// desktop-program entry per executable path of a stream's process (from
// /proc/{pid}/exe, "/" written as "#"), with its start the time the program
// was first seen and its stop 0 while one of its streams is open, then the
// time the last one closed. The root and "NonPackaged" carry "Value" "Allow":
// the desktop has no per-program microphone setting. There are no packaged
// apps.
//
// Changes come from the server's subscription. While the server is gone the
// tree has no programs and the store keeps reconnecting; opening the root
// never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/api/consent_store.h"

namespace talvoro::platform {

class PulseConsentStore final : public ConsentStore {
 public:
  struct Options {
    std::string app_name = "talvoro-desktop";
    // Server address; none: the client's default ($PULSE_SERVER, ...).
    std::optional<std::string> server;
    std::chrono::milliseconds reconnect_every{2000};
    std::string proc = "/proc";
    // Wall-clock milliseconds for the start and stop values.
    std::function<std::int64_t()> now_epoch_ms;
  };
  PulseConsentStore();
  explicit PulseConsentStore(Options options);
  ~PulseConsentStore() override;
  PulseConsentStore(const PulseConsentStore&) = delete;
  PulseConsentStore& operator=(const PulseConsentStore&) = delete;

  std::unique_ptr<ConsentKey> open_root() override;
  bool arm_change_notification() override;
  ConsentWait wait_for_change(std::chrono::milliseconds timeout) override;
  void interrupt() override;

  // Whether the store is connected to the sound server now.
  bool connected() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The entry name of an executable path: "/" written as "#", a " (deleted)"
// mark of a replaced file removed.
std::string consent_name_of_path(std::string_view path);

}  // namespace talvoro::platform
