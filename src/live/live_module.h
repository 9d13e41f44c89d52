// Live transcription as a module: the draft transcript of the recordings
// folder and the live controller that the recorder feeds, made once the
// state exists, with the backend calls of the signed-in session; the live
// commands and the tray's live item.
#pragma once

#include <memory>
#include <string>

#include "core/src/live/draf.h"
#include "platform/api/websocket.h"
#include "src/live/live_control.h"
#include "src/shell/modules.h"

namespace talvoro {

class LiveSubsystem : public LiveModule {
 public:
  // `stt_socket`: the live channels' WebSocket to the speech-to-text
  // provider; none: the channels only consume their audio.
  LiveSubsystem(std::string app_version, std::string os_name, platform::WebSocketConnector* stt_socket = nullptr)
      : app_version_(std::move(app_version)), os_name_(std::move(os_name)), stt_socket_(stt_socket) {}
  void attach(AppState& app) override;
  void register_commands(Dispatcher& d) override;
  void shut_down(AppState& app) override;
  LiveController* controller() override { return live_.get(); }
  DraftLog* drafts() { return drafts_.get(); }
  LiveStateSnapshot live_snapshot() override { return live_ ? live_->live_snapshot() : initial_live_state(); }
  // The tray's live item: off while live is active, else on.
  void stop_live() override {
    if (live_) (void)live_->stop_live(LiveStatus::off);
  }
  rt::Task<void> start_live() override;
  void reset_live_state() override {
    if (live_) live_->reset_live_state();
  }

 private:
  std::string app_version_;
  std::string os_name_;
  platform::WebSocketConnector* stt_socket_ = nullptr;
  std::unique_ptr<DraftLog> drafts_;
  std::unique_ptr<LiveController> live_;
};

// `live_state`, `live_set` and `live_mark_moment`.
void register_live_commands(Dispatcher& d);

}  // namespace talvoro
