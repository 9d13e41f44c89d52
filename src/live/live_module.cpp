#include "src/live/live_module.h"

#include "src/account/auth_module.h"
#include "src/shell/state.h"

namespace talvoro {

void LiveSubsystem::attach(AppState& app) {
  drafts_ = std::make_unique<DraftLog>(app.env.files, app.paths.recordings_folder);
  BackendPost post;
  if (AuthModule* auth = app.account().backend()) post = authorized_post(*auth);
  AppState* a = &app;
  live_ = std::make_unique<LiveController>(LiveControllerDeps{.runtime = app.env.runtime,
                                                              .events = app.events,
                                                              .drafts = drafts_.get(),
                                                              .post = std::move(post),
                                                              .signed_in = [a] { return a->signed_in(); },
                                                              .app_version = app_version_,
                                                              .os_name = os_name_,
                                                              .channel_body = {},
                                                              .live_idle = &app.live_idle});
}

void LiveSubsystem::shut_down(AppState&) { live_.reset(); }

rt::Task<void> LiveSubsystem::start_live() { co_return; }

}  // namespace talvoro
