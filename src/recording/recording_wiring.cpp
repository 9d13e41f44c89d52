/*
 * Builds the recording services over the application state and forwards the recording module's
 * calls to them. Setup may open the index and the queue early; attach() then hands both to
 * install_recording, which wires the recorder to the account, detection, live and shell parts.
 * After that start_background repairs and queues old recordings, and shut_down ends the background
 * task before the recorder. Until attach() succeeds there are no services, and calls that need
 * them do nothing or report no recording.
 */
#include "src/recording/recording_wiring.h"

#include "src/account/auth_module.h"
#include "src/recording/recording_commands.h"
#include "src/shell/state.h"
#include "src/shell/tray.h"
#include "src/shell/windows.h"

namespace talvoro {
namespace {

// The backend as the recorder's start uses it, over the signed-in session.
RecorderBackend recorder_backend_of(AuthModule& auth) {
  // The lambdas keep this bare pointer, so the account module must outlive the backend returned
  // here.
  AuthModule* a = &auth;
  RecorderBackend b;
  b.get = authorized_get(auth);
  b.post = authorized_post(auth);
  b.set_net_online = [a](bool on) { a->net().set_net_online(on); };
  b.session_expired = [a] { a->auth().notify_session_expired_once(); };
  return b;
}

}  // namespace

void RecordingServices::shut_down() {
  if (shut_down_) return;
  // Set before the work, so the destructor's call after an explicit shut-down does nothing.
  shut_down_ = true;
  retention.abort();
  // Waiting on the runtime thread would block the very thread the task needs in order to end.
  // `app` is still null when install_recording gives up early and drops the half-built services.
  if (app && !app->env.runtime.on_runtime_thread()) (void)retention.wait_finished(std::chrono::seconds(2));
  if (recorder) recorder->shut_down();
}

RecordingServices::~RecordingServices() { shut_down(); }

Result<std::unique_ptr<RecordingServices>> install_recording(AppState& app, RecordingWiring w, LiveController& live,
                                                             std::optional<RecordingsIndex> index,
                                                             std::optional<UploadQueue> queue) {
  auto s = std::make_unique<RecordingServices>();
  auto& files = app.env.files;
  if (!index) {
    auto loaded = load_recordings_index(files, app.paths.recordings_folder);
    if (!loaded) return fail(loaded.error());
    index.emplace(std::move(*loaded));
  }
  if (!queue) {
    auto loaded = load_upload_queue(files, app.paths.queue_folder);
    if (!loaded) return fail(loaded.error());
    queue.emplace(std::move(*loaded));
  }
  // Both live on the heap because the recorder keeps references to them; those stay valid while
  // the services' owner changes. They must exist before RecorderDeps is filled, and as members
  // declared ahead of the recorder they are destroyed after it.
  s->index = std::make_unique<Guarded<RecordingsIndex>>(std::move(*index));
  s->queue = std::make_unique<Guarded<UploadQueue>>(std::move(*queue));
  AuthModule* auth = app.account().backend();
  auto user = w.current_user_id;
  // The wiring's own user source wins. With neither that nor an account backend, `user` stays
  // empty.
  if (!user && auth) user = signed_in_user_id(*auth);
  RecorderDeps d{.runtime = app.env.runtime,
                 .audio = w.audio,
                 .files = files,
                 .events = app.events,
                 .index = *s->index,
                 .queue = *s->queue,
                 .upload_wakeup = app.upload_wakeup,
                 .busy_gate = app.busy_gate,
                 .start_in_progress = app.start_in_progress,
                 .live = live,
                 .permission = app.detection().kept_permission()};
  d.settings = [&app] { return app.settings_copy(); };
  // The recorder gets something callable in every case, while the copy kept in the services may be
  // empty and has to be tested before use.
  d.current_user_id = user ? user : [] { return std::optional<std::string>(); };
  DetectionModule* detection = &app.detection();
  d.detected_meetings = [detection] { return detection->detected_meetings(); };
  d.mic_permission_status = [detection] { return detection->mic_permission_status(); };
  d.shell = w.shell ? *w.shell : desktop_recorder_shell(app);
  // A backend given in the wiring takes precedence over the account's; with neither, the recorder
  // keeps the default-constructed one.
  if (w.backend) {
    d.backend = *w.backend;
  } else if (auth) {
    d.backend = recorder_backend_of(*auth);
  }
  s->recorder = std::make_unique<Recorder>(std::move(d));
  s->app = &app;
  s->current_user_id = user;
  return s;
}

// Each callback refers to the application state or its detection module without owning it, so both
// must outlive the shell.
RecorderShell desktop_recorder_shell(AppState& app) {
  RecorderShell shell;
  shell.hide_pill = [&app] { hide_pill(app); };
  shell.show_live_panel = [&app] { show_live_panel(app); };
  shell.set_tray_recording = [&app](bool recording) { set_tray_recording(app, recording); };
  DetectionModule* detection = &app.detection();
  shell.clear_pill_state = [detection] { detection->clear_pill_state(); };
  shell.clear_stop_suggestion = [detection] { detection->clear_stop_suggestion(); };
  shell.notify = [&app](std::string_view title, std::string_view body) { notify(app, title, body); };
  return shell;
}

// On failure the error goes back to the caller and an index opened earlier stays untouched, so
// another folder can be tried.
Status RecordingSubsystem::open_recordings_index(FileSystem& files, const std::filesystem::path& folder) {
  auto loaded = load_recordings_index(files, folder);
  if (!loaded) return fail(std::move(loaded).error());
  opened_index_.emplace(std::move(*loaded));
  return {};
}

// Opened apart from the index because the two may end up in different folders: with only the queue
// unreadable, the index stays in the data folder and the queue moves to the temporary one.
Status RecordingSubsystem::open_upload_queue(FileSystem& files, const std::filesystem::path& folder) {
  auto loaded = load_upload_queue(files, folder);
  if (!loaded) return fail(std::move(loaded).error());
  opened_queue_.emplace(std::move(*loaded));
  return {};
}

void RecordingSubsystem::attach(AppState& app) {
  // Exchange leaves both members empty, whereas a plain move would leave an optional that still
  // claims to hold a value.
  auto index = std::exchange(opened_index_, std::nullopt);
  auto queue = std::exchange(opened_queue_, std::nullopt);
  LiveController* live = app.live().controller();
  if (!live) return;
  auto installed = install_recording(app, wiring_, *live, std::move(index), std::move(queue));
  if (installed) s_ = std::move(*installed);
}

void RecordingSubsystem::register_commands(Dispatcher& d) { register_recording_commands(d); }

void RecordingSubsystem::start_background(AppState& app) {
  if (!s_) return;
  // What an unclean end left behind is put right before the retention task
  // and the upload worker see the index.
  const auto now = app.env.runtime.time().now_epoch_ms();
  // Comes first because it settles recordings still marked as running: one with audio becomes
  // finished, one without is removed. The purge and the re-queue below then work on settled
  // entries.
  reconcile_index_at_start(*s_->index, now);
  (void)s_->index->lock()->purge_old_recordings(now);
  // The task works on the index by reference, so its handle is kept for shut_down to abort it
  // before the index goes.
  s_->retention = app.env.runtime.spawn(retention_task(*s_->index, app.env.runtime.time()));
  // Must follow the repair, so that a recording cut off by a crash is already marked finished and
  // gets queued in this same start.
  requeue_recordings_at_start(*s_->index, *s_->queue, app.env.runtime.time().now_epoch_ms());
}

void RecordingSubsystem::shut_down(AppState&) {
  if (s_) s_->shut_down();
}

// By the recording state, not the recorder slot: a finish empties the slot
// first and the state last, and until then the tray, the shortcut and the
// panel still show the recording, so a press then must finish, not start.
bool RecordingSubsystem::recording_running() {
  return s_ && s_->recorder->recording_status().status != RecordingStatus::idle;
}

rt::Task<void> RecordingSubsystem::start_recording() {
  if (s_) (void)co_await s_->recorder->start_recording({});
}

void RecordingSubsystem::finish_recording_blocking() {
  if (s_) (void)s_->recorder->finish_recording();
}

rt::Task<void> RecordingSubsystem::finish_recording() {
  if (s_) (void)co_await s_->recorder->recording_stop();
}

std::optional<std::string> RecordingSubsystem::quit_finish_blocking() {
  if (!s_) return std::nullopt;
  s_->recorder->devices().stop_level_monitor();
  // Read before the finish, so the caller learns which live session was held while the recording
  // still ran.
  auto held = s_->app->live().live_snapshot().live_session_id;
  (void)s_->recorder->finish_recording();
  return held;
}

void RecordingSubsystem::stop_level_monitor() {
  if (s_) s_->recorder->devices().stop_level_monitor();
}

void RecordingSubsystem::emit_upload_changed() {
  if (!s_) return;
  // The qualifier picks the free function; the bare name would find this member. An empty user
  // source is checked first because calling an empty std::function throws.
  talvoro::emit_upload_changed(s_->app->events, *s_->queue, s_->current_user_id ? s_->current_user_id() : std::nullopt);
}

}  // namespace talvoro
