/*
 * Joins the upload worker and its commands to the rest of the application. attach builds the
 * service from the recording module's stores and the account module's session; the later steps do
 * nothing if it was not built. So attach must run before register_commands, or no command is
 * registered. The handlers keep no service pointer but look it up from the application state at
 * each call. What the worker asks of the application goes through Host.
 */
#include "src/upload/upload_module.h"

#include "src/account/auth_module.h"
#include "src/ipc/dispatcher.h"
#include "src/live/live_control.h"
#include "src/shell/state.h"

namespace talvoro {

// The application side the worker asks: online flag, session end,
// notifications, the keep-local setting, the live controller's pending close
// and the updater.
class UploadSubsystem::Host final : public UploadHost {
 public:
  Host(AppState& app, AuthModule& backend, MinutesNotices& minutes) : app_(app), backend_(backend), minutes_(minutes) {}
  bool net_online() override { return backend_.net().online(); }
  void set_net_online(bool online) override { backend_.net().set_net_online(online); }
  void session_expired() override { backend_.auth().notify_session_expired_once(); }
  void notify_upload_failed(std::string_view title, std::string_view body) override {
    minutes_.show_upload_failed(title, body);
  }
  void notify_minutes_ready(std::string_view meeting_id, std::string_view title, std::string_view body) override {
    minutes_.show(meeting_id, title, body);
  }
  bool keep_local_audio() override { return app_.settings_copy().simpan_lokal_7_hari; }
  bool live_close_owed(std::string_view live_session_id) override {
    LiveController* live = app_.live().controller();
    // Without a live controller the answer is false, so no upload is reported as waiting for a
    // close.
    if (!live) return false;
    return live->owed_closes().contains(std::string(live_session_id));
  }
  void on_update_ready() override { app_.updater().on_update_ready(); }

 private:
  AppState& app_;
  AuthModule& backend_;
  MinutesNotices& minutes_;
};

UploadSubsystem::UploadSubsystem() = default;
UploadSubsystem::~UploadSubsystem() = default;

void UploadSubsystem::attach(AppState& app) {
  AuthModule* backend = app.account().backend();
  Guarded<RecordingsIndex>* index = app.recording().index();
  Guarded<UploadQueue>* queue = app.recording().queue();
  // All three or nothing: returning here leaves service_ null, which the other methods test for.
  if (!backend || !index || !queue) return;
  // A storage client that can't be created doesn't stop the attach; the service is then given a
  // null one.
  auto storage = http::Client::create(app.env.runtime, storage_client_config());
  minutes_ = std::make_unique<MinutesNotices>(app);
  host_ = std::make_unique<Host>(app, *backend, *minutes_);
  // The drafts are only read back here, after their channels stopped writing.
  drafts_ = std::make_unique<DraftLog>(app.env.files, index->lock()->folder());
  // Host and drafts are dereferenced here, so both must exist by now. The members are declared in
  // the order they are made, so destruction runs backwards and service_ goes before what it was
  // given.
  UploadDeps deps{app.env.runtime,
                  *index,
                  *queue,
                  *drafts_,
                  backend->session(),
                  app.events,
                  app.upload_wakeup,
                  app.busy_gate,
                  app.live_idle,
                  *host_,
                  storage.ok() ? *storage : nullptr};
  service_ = std::make_unique<UploadService>(deps, [&app](std::string_view path) { return open_in_shell(app, path); });
}

namespace {

template <class F>
SyncHandler with_service(F f) {
  return [f](CommandContext& ctx, const Json& args) -> CommandResult {
    UploadService* s = upload_service(ctx.app);
    if (!s) return fail(not_available_error());
    return f(*s, args);
  };
}

// ctx and args are taken by value: the coroutine can outlive the call that started it, and
// references could dangle across the co_await.
rt::Task<CommandResult> meeting_retry_process(CommandContext ctx, Json args) {
  UploadService* s = upload_service(ctx.app);
  if (!s) co_return fail(not_available_error());
  co_return co_await s->meeting_retry_process(std::move(args));
}

}  // namespace

void UploadSubsystem::register_commands(Dispatcher& d) {
  if (!service_) return;
  d.on_sync("upload_queue_list", with_service([](UploadService& s, const Json&) { return s.upload_queue_list(); }));
  d.on_sync("upload_retry", with_service([](UploadService& s, const Json& args) { return s.upload_retry(args); }));
  d.on_async("meeting_retry_process", meeting_retry_process);
  d.on_sync("local_recordings_summary",
            with_service([](UploadService& s, const Json&) { return s.local_recordings_summary(); }));
  d.on_sync("local_recordings_clear",
            with_service([](UploadService& s, const Json&) { return s.local_recordings_clear(); }));
  // Staged, so the calling thread needn't wait for the folder to open.
  d.on_staged("local_recordings_open_folder", [](CommandContext& ctx, const Json&) -> StagedResult {
    UploadService* s = upload_service(ctx.app);
    if (!s) return CommandResult(fail(not_available_error()));
    return s->local_recordings_open_folder();
  });
}

void UploadSubsystem::on_notification_click(std::optional<std::int32_t> id) {
  // Clicks on other modules' notices can arrive here too; on_click ignores ids it doesn't know.
  if (minutes_) minutes_->on_click(id);
}

void UploadSubsystem::start_background(AppState&) {
  if (service_) service_->start_worker();
}

void UploadSubsystem::shut_down(AppState&) {
  if (service_) service_->stop_worker();
}

UploadService* upload_service(AppState& app) {
  // Null has two causes, another module behind the seam or an attach that made nothing, and
  // callers treat both alike.
  auto* real = dynamic_cast<UploadSubsystem*>(&app.upload());
  return real ? real->service() : nullptr;
}

}  // namespace talvoro
