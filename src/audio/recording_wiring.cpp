/*
 * Builds the recording services from the stored index and queue, and ties them to the app state.
 * install_recording loads both before making the live controller and the recorder, then publishes
 * the recorder through app.recorder. RecordingSignOut passes sign-out steps on to these services
 * and does nothing without them.
 */
#include "src/audio/recording_wiring.h"

#include "src/state.h"

namespace talvoro {

RecordingServices::~RecordingServices() {
  // A recording is finished while app.recorder still points at the recorder.
  if (recorder) (void)recorder->finish_recording();
  if (app) app->recorder = nullptr;
}

void RecordingSignOut::stop_level_monitor() {
  if (s_) s_->recorder->devices().stop_level_monitor();
}

rt::Task<void> RecordingSignOut::finish_recording() {
  if (s_) (void)co_await s_->recorder->recording_stop();
}

void RecordingSignOut::reset_live_state() {
  if (s_) s_->live->reset_live_state();
}

void RecordingSignOut::emit_upload_changed() {
  if (!s_ || !s_->app) return;
  // Calling an empty function would throw, so a missing current_user_id reports no user.
  talvoro::emit_upload_changed(s_->app->events, *s_->queue, s_->current_user_id ? s_->current_user_id() : std::nullopt);
}

Result<std::unique_ptr<RecordingServices>> install_recording(AppState& app, RecordingWiring w) {
  auto s = std::make_unique<RecordingServices>();
  auto& files = app.env.files;
  auto index = load_recordings_index(files, app.paths.recordings_folder);
  if (!index) return fail(index.error());
  auto queue = load_upload_queue(files, app.paths.queue_folder);
  if (!queue) return fail(queue.error());
  s->index = std::make_unique<Guarded<RecordingsIndex>>(std::move(*index));
  s->queue = std::make_unique<Guarded<UploadQueue>>(std::move(*queue));
  s->drafts = std::make_unique<DraftLog>(files, app.paths.recordings_folder);
  // The signed_in lambda keeps its own copy, since w ends with this call; an empty function counts
  // as signed out.
  auto user = w.current_user_id;
  s->live = std::make_unique<LiveController>(LiveControllerDeps{
      .runtime = app.env.runtime,
      .events = app.events,
      .drafts = s->drafts.get(),
      .post = w.backend.post,
      .signed_in = [user] { return user && user().has_value(); },
      .app_version = w.app_version,
      .os_name = w.os_name,
      .channel_body = {},
      .live_idle = &app.live_idle});
  // Index, queue and live controller are dereferenced here, so they must already exist.
  RecorderDeps d{.runtime = app.env.runtime,
                 .audio = w.audio,
                 .files = files,
                 .events = app.events,
                 .index = *s->index,
                 .queue = *s->queue,
                 .upload_wakeup = app.upload_wakeup,
                 .busy_gate = app.busy_gate,
                 .start_in_progress = app.start_in_progress,
                 .live = *s->live,
                 .permission = s->permission};
  // Captures app by reference, so app must outlive the recorder.
  d.settings = [&app] { return app.settings_copy(); };
  d.current_user_id = user ? user : [] { return std::optional<std::string>(); };
  d.detected_meetings = w.detected_meetings;
  d.shell = w.shell;
  d.backend = w.backend;
  s->recorder = std::make_unique<Recorder>(std::move(d));
  // Set only after both loads succeeded, so services dropped on a load error leave app.recorder
  // alone.
  s->app = &app;
  s->current_user_id = user;
  app.recorder = s->recorder.get();
  return s;
}

}  // namespace talvoro
