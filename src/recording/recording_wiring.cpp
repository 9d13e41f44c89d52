#include "src/recording/recording_wiring.h"

#include "src/shell/state.h"
#include "src/shell/tray.h"
#include "src/shell/windows.h"

namespace talvoro {

RecordingServices::~RecordingServices() {
  retention.abort();
  if (app && !app->env.runtime.on_runtime_thread()) (void)retention.wait_finished(std::chrono::seconds(2));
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
  auto user = w.current_user_id;
  s->live = std::make_unique<LiveController>(LiveControllerDeps{
      .runtime = app.env.runtime,
      .events = app.events,
      .drafts = s->drafts.get(),
      .post = w.backend.post,
      .current_user_id = user,
      .set_net_online = w.backend.set_net_online,
      .session_expired = w.backend.session_expired,
      .notify = [&app](std::string_view title, std::string_view body) { notify(app, title, body); },
      .app_version = w.app_version,
      .os_name = w.os_name,
      .channel_body = w.channel_body,
      .live_idle = &app.live_idle});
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
  d.settings = [&app] { return app.settings_copy(); };
  d.current_user_id = user ? user : [] { return std::optional<std::string>(); };
  d.detected_meetings = w.detected_meetings;
  d.shell = w.shell;
  d.backend = w.backend;
  s->recorder = std::make_unique<Recorder>(std::move(d));
  s->app = &app;
  s->current_user_id = user;
  app.recorder = s->recorder.get();
  return s;
}

RecorderShell desktop_recorder_shell(AppState& app) {
  RecorderShell shell;
  shell.hide_pill = [&app] { hide_pill(app); };
  shell.show_live_panel = [&app] { show_live_panel(app); };
  shell.set_tray_recording = [&app](bool recording) { set_tray_recording(app, recording); };
  return shell;
}

void install_recording_hooks(AppHooks& h, std::function<RecordingServices*()> services) {
  auto with = [services](auto fn) {
    return [services, fn](AppState& app) {
      if (RecordingServices* s = services()) fn(app, *s);
    };
  };
  h.repair_recordings = with([](AppState& app, RecordingServices& s) {
    const auto now = app.env.runtime.time().now_epoch_ms();
    reconcile_index_at_start(*s.index, now);
    (void)s.index->lock()->purge_old_recordings(now);
  });
  h.start_retention = with([](AppState& app, RecordingServices& s) {
    s.retention = app.env.runtime.spawn(retention_task(*s.index, app.env.runtime.time()));
  });
  h.queue_finished_recordings = with([](AppState& app, RecordingServices& s) {
    requeue_recordings_at_start(*s.index, *s.queue, app.env.runtime.time().now_epoch_ms());
  });
  h.recording_running = [services](AppState&) {
    RecordingServices* s = services();
    return s && s->recorder->is_recording();
  };
  h.start_recording = [services](AppState&) -> rt::Task<void> {
    if (RecordingServices* s = services()) (void)co_await s->recorder->start_recording({});
  };
  h.finish_recording_blocking = with([](AppState&, RecordingServices& s) { (void)s.recorder->finish_recording(); });
  h.shortcut_finish_blocking = h.finish_recording_blocking;
  h.quit_finish_blocking = [services](AppState&) -> std::optional<std::string> {
    RecordingServices* s = services();
    if (!s) return std::nullopt;
    s->recorder->devices().stop_level_monitor();
    auto held = s->live->live_snapshot().live_session_id;
    (void)s->recorder->finish_recording();
    return held;
  };
  h.live_snapshot = [services](AppState&) {
    RecordingServices* s = services();
    return s ? s->live->live_snapshot() : initial_live_state();
  };
  h.stop_level_monitor = with([](AppState&, RecordingServices& s) { s.recorder->devices().stop_level_monitor(); });
}

}  // namespace talvoro
