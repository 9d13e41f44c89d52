#include "src/upload/upload_worker.h"

#include <cstdio>
#include <exception>

#include "core/src/account/backend_error.h"
#include "core/src/recordings/upload_rules.h"

namespace talvoro {
namespace {

struct OpenedAudio {
  std::shared_ptr<std::FILE> file;
  std::uint64_t size = 0;
};

// Blocking. The audio file opened for the PUT, when it is a non-empty regular
// file; the PUT streams it from this handle.
std::optional<OpenedAudio> open_audio(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  if (!raw) return std::nullopt;
  std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0) return std::nullopt;
  return OpenedAudio{std::move(file), static_cast<std::uint64_t>(size)};
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

http::ClientConfig storage_client_config(std::chrono::milliseconds stall_limit) {
  http::ClientConfig c;
  c.user_agent.reset();
  c.request_timeout.reset();
  c.connect_timeout = kStorageConnectLimit;
  c.stall_timeout = stall_limit;
  return c;
}

struct UploadWorker::Attempt {
  AntreanUnggahItem item;
  CurrentUser owner;
  bool resumed_with_file_key = false;
  std::string meeting_id;
  std::string file_key;
  std::optional<OpenedAudio> audio;
  bool abandoned = false;
};

rt::Task<void> UploadWorker::run() {
  for (;;) {
    bool broken = false;
    try {
      auto user = d_.session.current_user_id();
      if (!user) {
        (void)co_await d_.wakeup.wait_for(d_.runtime.time(), kWaitSignedOut);
        continue;
      }
      auto waiting = d_.queue.lock()->oldest_waiting_item(user->user_id);
      if (waiting) {
        bool offline = false;
        {
          auto gate = co_await d_.busy_gate.read();
          d_.host.on_update_ready();
          offline = co_await upload_one(std::move(*waiting), *user);
        }
        d_.host.on_update_ready();
        emit_changed();
        if (offline) (void)co_await d_.wakeup.wait_for(d_.runtime.time(), kWaitAfterOffline);
        continue;
      }
      const bool processing = !d_.queue.lock()->processing_items(user->user_id).empty();
      if (!processing || !d_.host.net_online()) {
        (void)co_await d_.wakeup.wait_for(d_.runtime.time(), kWaitIdle);
        continue;
      }
      co_await poll_processing(*user);
      emit_changed();
      (void)co_await d_.wakeup.wait_for(d_.runtime.time(), kStatusPollInterval);
    } catch (const boost::system::system_error& e) {
      if (rt::is_cancellation(e)) throw;
      broken = true;
    } catch (const std::exception&) {
      broken = true;
    }
    // A broken pass (out of memory, a failed blocking task) must not end the
    // worker for the rest of the run, nor make it spin; the queue still says
    // where it was.
    if (broken) (void)co_await d_.wakeup.wait_for(d_.runtime.time(), kWaitIdle);
  }
}

UploadWorker::StepEnd UploadWorker::abandon_step(Attempt& a) {
  a.abandoned = true;
  return false;
}

bool UploadWorker::still_current(const CurrentUser& owner) { return d_.session.current_user_id() == owner; }

// The list of whoever is signed in when it is sent: the session may have
// changed while the attempt or the pass ran.
void UploadWorker::emit_changed() {
  auto user = d_.session.current_user_id();
  emit_upload_changed(d_.events, d_.queue, user ? std::optional<std::string>(user->user_id) : std::nullopt);
}

void UploadWorker::mark_uploading(const Attempt& a) {
  {
    auto queue = d_.queue.lock();
    if (AntreanUnggahItem* item = queue->find(a.item.rec_id)) {
      item->status = StatusUnggah::mengunggah;
      item->error_code.reset();
      item->error_message.reset();
      item->diperbarui_ms = now_ms();
      (void)queue->save();
    }
  }
  emit_changed();
}

// The session changed under the attempt: the item waits again, uncounted,
// for whoever owns it.
void UploadWorker::abandon(const Attempt& a) {
  auto queue = d_.queue.lock();
  if (AntreanUnggahItem* item = queue->find(a.item.rec_id); item && item->status == StatusUnggah::mengunggah) {
    item->status = StatusUnggah::menunggu_unggah;
    item->diperbarui_ms = now_ms();
    (void)queue->save();
  }
}

rt::Task<bool> UploadWorker::upload_one(AntreanUnggahItem item, CurrentUser owner) {
  Attempt a;
  a.resumed_with_file_key = item.file_key.has_value();
  a.item = std::move(item);
  a.owner = std::move(owner);
  bool offline = false;
  bool broken = false;
  try {
    offline = co_await run_attempt(a);
  } catch (const boost::system::system_error& e) {
    if (rt::is_cancellation(e)) throw;
    broken = true;
  } catch (const std::exception&) {
    broken = true;
  }
  // An attempt broken midway (out of memory, say) would otherwise leave its
  // item "mengunggah", which no pass picks again until a restart: it counts
  // as a server failure, so one that keeps coming back ends "gagal_unggah".
  if (broken) {
    if (still_current(a.owner)) {
      co_return co_await record_failure_and_wait(a, false, std::string(upload_failure_code(AppErrorCode::server)),
                                                 std::string(default_error_text(AppErrorCode::server)));
    }
    a.abandoned = true;
  }
  if (a.abandoned) abandon(a);
  co_return offline;
}

rt::Task<bool> UploadWorker::run_attempt(Attempt& a) {
  mark_uploading(a);
  if (!a.resumed_with_file_key) {
    if (auto end = co_await open_recording_audio(a)) co_return *end;
  }
  if (auto end = co_await ensure_meeting(a)) co_return *end;
  co_await close_left_live_session(a);
  if (a.abandoned) co_return false;
  if (a.resumed_with_file_key) {
    a.file_key = *a.item.file_key;
  } else if (auto end = co_await store_audio(a)) {
    co_return *end;
  }
  if (a.item.live_session_id) {
    co_await send_live_transcript(a);
    if (a.abandoned) co_return false;
  }
  auto refused = co_await request_processing(a);
  if (a.abandoned) co_return false;
  if (refused) co_return co_await handle_upload_error(a, *refused);
  d_.host.set_net_online(true);
  hand_over(a);
  co_return false;
}

// The backend no longer knows the item's meeting (deleted there, by the user
// or by the backend's own clean-up): retried as it is, the item could never
// be uploaded. Everything that belonged to that meeting goes with it, the
// audio stored for it and its live session too, so the next attempt makes a
// new meeting and uploads the audio there.
void UploadWorker::forget_gone_meeting(const Attempt& a) {
  auto queue = d_.queue.lock();
  if (AntreanUnggahItem* item = queue->find(a.item.rec_id)) {
    item->meeting_id.reset();
    item->file_key.reset();
    item->live_session_id.reset();
    item->diperbarui_ms = now_ms();
    (void)queue->save();
  }
}

rt::Task<UploadWorker::StepEnd> UploadWorker::open_recording_audio(Attempt& a) {
  std::optional<fs::path> path;
  if (auto p = d_.index.lock()->recording_file_path(a.item.rec_id); p.ok()) path = std::move(p).value();
  if (path) {
    try {
      // A named callable: GCC 12 mishandles temporaries with captures inside co_await.
      auto open = [p = *path] { return open_audio(p); };
      a.audio = co_await d_.runtime.run_blocking(std::move(open));
    } catch (const boost::system::system_error& e) {
      if (rt::is_cancellation(e)) throw;
    } catch (const std::exception&) {
    }
  }
  if (a.audio) co_return std::nullopt;
  // Counted but silent and without a pause: a missing file does not come back by waiting.
  auto index = d_.index.lock();
  auto queue = d_.queue.lock();
  (void)queue->record_upload_failure(a.item.rec_id, false, std::string(kAudioNotFoundCode),
                                     std::string(kAudioNotFoundText), *index, now_ms());
  co_return false;
}

rt::Task<UploadWorker::StepEnd> UploadWorker::ensure_meeting(Attempt& a) {
  if (a.item.meeting_id) {
    a.meeting_id = *a.item.meeting_id;
    co_return std::nullopt;
  }
  if (!still_current(a.owner)) co_return abandon_step(a);
  auto created = co_await send_authorized(d_.session, ApiMethod::post, std::string(kMeetingsPath),
                                          create_meeting_body(a.item));
  if (!created.ok()) co_return co_await handle_upload_error(a, created.error());
  d_.host.set_net_online(true);
  auto id = created_meeting_id(created->body);
  if (!id) co_return co_await record_failure_and_wait(a, false, std::nullopt, std::string(kNoMeetingIdText));
  a.meeting_id = *id;
  (void)d_.queue.lock()->set_queue_meeting_id(a.item.rec_id, *id, now_ms());
  co_return std::nullopt;
}

rt::Task<void> UploadWorker::close_left_live_session(Attempt& a) {
  // The finish's own close carries the real seconds; while it is still owed,
  // a close with 0 s here would overtake it.
  if (!a.item.live_session_id || d_.host.live_close_owed(*a.item.live_session_id)) co_return;
  if (!still_current(a.owner)) {
    a.abandoned = true;
    co_return;
  }
  (void)co_await send_authorized(d_.session, ApiMethod::post, live_close_path(*a.item.live_session_id),
                                 live_close_body());
}

rt::Task<UploadWorker::StepEnd> UploadWorker::store_audio(Attempt& a) {
  if (!still_current(a.owner)) co_return abandon_step(a);
  auto answered = co_await send_authorized(d_.session, ApiMethod::post, std::string(kRecordPath),
                                           record_body(a.meeting_id));
  if (!answered.ok()) {
    if (failure_means_meeting_gone(answered.error(), std::nullopt)) forget_gone_meeting(a);
    co_return co_await handle_upload_error(a, answered.error());
  }
  d_.host.set_net_online(true);
  auto address = read_upload_address(answered->body);
  if (!address.ok()) co_return co_await record_failure_and_wait(a, false, std::nullopt, std::string(address.error()));
  auto stored = co_await put_audio(a, address->upload_url);
  if (a.abandoned) co_return false;
  // The PUT says nothing about the backend: its failure leaves the online flag alone.
  if (!stored.ok()) co_return co_await handle_upload_error(a, stored.error(), false);
  a.file_key = address->file_key;
  (void)d_.queue.lock()->set_file_key(a.item.rec_id, a.file_key, now_ms());
  co_return std::nullopt;
}

rt::Task<AppResult<void>> UploadWorker::put_audio(Attempt& a, const std::string& url) {
  const AppError bad_address = app_error_default(AppErrorCode::server);
  if (!upload_url_accepted(url) || !d_.storage) co_return fail(bad_address);
  if (!still_current(a.owner)) {
    a.abandoned = true;
    co_return AppResult<void>{};
  }
  http::Request request;
  request.method = http::Method::put;
  request.url = url;
  request.headers = {{"Content-Type", "audio/ogg"}};
  std::shared_ptr<std::FILE> file = a.audio->file;
  request.body = http::StreamBody{a.audio->size, [file](char* buffer, std::size_t n) {
                                    return std::fread(buffer, 1, n, file.get());
                                  }};
  auto sent = co_await d_.storage->send(std::move(request));
  a.audio.reset();
  if (!sent.ok()) {
    switch (sent.error()) {
      case http::TransportFailure::bad_url:
      case http::TransportFailure::bad_header:
        co_return fail(bad_address);
      default:
        co_return fail(offline_error());
    }
  }
  if (is_2xx(sent->status)) co_return AppResult<void>{};
  co_return fail(AppErrorCode::server, sent->status == 413 ? kTooLargeText : kPutFailedText);
}

rt::Task<void> UploadWorker::send_live_transcript(Attempt& a) {
  // A channel still stopping may append its last lines to the draft.
  (void)co_await d_.live_idle.wait_until([](std::size_t n) { return n == 0; });
  std::optional<std::vector<DraftRecord>> records;
  try {
    DraftLog* drafts = &d_.drafts;
    auto read_back = [drafts, id = a.item.rec_id] { return drafts->read_draft(id); };
    auto read = co_await d_.runtime.run_blocking(std::move(read_back));
    if (read.ok()) records = std::move(read).value();
  } catch (const boost::system::system_error& e) {
    if (rt::is_cancellation(e)) throw;
  } catch (const std::exception&) {
  }
  if (!records) co_return;
  auto fold = draft_to_transcript(*records);
  if (!fold) co_return;
  for (int send = 0; send < 2; ++send) {
    if (send > 0) co_await d_.runtime.sleep_for(kLiveTranscriptResend);
    if (!still_current(a.owner)) {
      a.abandoned = true;
      co_return;
    }
    auto sent = co_await send_authorized(d_.session, ApiMethod::post, live_transcript_path(a.meeting_id), *fold);
    if (sent.ok() || !live_transcript_is_resent(sent.error().code)) co_return;
  }
}

rt::Task<std::optional<AppError>> UploadWorker::request_processing(Attempt& a) {
  if (!still_current(a.owner)) {
    a.abandoned = true;
    co_return std::nullopt;
  }
  auto answer = co_await send_authorized_raw(d_.session, ApiMethod::post, process_path(a.meeting_id),
                                             process_body(a.file_key, a.item.live_session_id));
  std::optional<AppError> error;
  std::optional<std::string> server_text;
  if (!answer.ok()) {
    error = answer.error();
  } else if (!is_2xx(answer->status)) {
    error = map_backend_error(answer->status, answer->body, ErrorVariant::normal);
    server_text = read_body_error_text(answer->body);
  } else if (!parse_json(answer->body).ok()) {
    error = app_error_default(AppErrorCode::server);
  }
  if (!error) co_return std::nullopt;
  if (failure_means_meeting_gone(*error, server_text)) {
    forget_gone_meeting(a);
  } else if (process_failure_drops_file_key(*error, server_text, a.resumed_with_file_key)) {
    (void)d_.queue.lock()->clear_file_key(a.item.rec_id, now_ms());
  }
  co_return error;
}

void UploadWorker::hand_over(const Attempt& a) {
  const bool keep_local = d_.host.keep_local_audio();
  const std::int64_t now = now_ms();
  const std::string& id = a.item.rec_id;
  {
    auto index = d_.index.lock();
    auto queue = d_.queue.lock();
    AntreanUnggahItem* item = queue->find(id);
    if (!item) return;
    item->status = StatusUnggah::memproses;
    item->uploaded_verified = true;
    item->processing_stage = "queued";
    item->processing_progress = 5;
    item->error_code.reset();
    item->error_message.reset();
    item->diperbarui_ms = now;
    if (EntriRekaman* entry = index->find(id)) {
      entry->status = StatusRekaman::terunggah;
      entry->terunggah_ms = now;
      if (!keep_local) {
        if (auto audio = index->recording_file_path(id); audio.ok()) (void)index->files().remove_file(*audio);
        index->delete_draft_file(id);
        entry->berkas_ada = false;
        entry->ukuran_byte = 0;
      }
    }
    if (index->save().ok()) (void)queue->save();
  }
  if (!keep_local) d_.drafts.delete_draft(id);
}

rt::Task<bool> UploadWorker::handle_upload_error(Attempt& a, const AppError& error, bool clears_online) {
  // Signed out while the request was on its way: the revoked token is why it
  // was refused, so the item waits for its owner again, uncounted. A session
  // the backend ended itself still counts.
  if (error.code == AppErrorCode::unauthorized && !still_current(a.owner) && !d_.session.session_ended()) {
    a.abandoned = true;
    co_return false;
  }
  const bool offline = error.code == AppErrorCode::offline;
  if (offline && clears_online) d_.host.set_net_online(false);
  if (error.code == AppErrorCode::unauthorized) d_.host.session_expired();
  co_return co_await record_failure_and_wait(a, offline, std::string(upload_failure_code(error.code)), error.message);
}

rt::Task<bool> UploadWorker::record_failure_and_wait(const Attempt& a, bool offline, std::optional<std::string> code,
                                                     std::string message) {
  Result<bool> failed_for_good = false;
  {
    auto index = d_.index.lock();
    auto queue = d_.queue.lock();
    failed_for_good =
        queue->record_upload_failure(a.item.rec_id, offline, std::move(code), std::move(message), *index, now_ms());
  }
  emit_changed();
  if (failed_for_good.ok() && *failed_for_good) {
    d_.host.notify_upload_failed(kUploadFailedTitle, upload_failed_body(a.item.judul));
    co_return offline;
  }
  if (offline) co_return true;
  std::optional<std::uint32_t> attempts;
  if (const AntreanUnggahItem* item = d_.queue.lock()->find(a.item.rec_id)) attempts = item->percobaan;
  // A plain timer: a raise of the wake-up signal does not cut this pause short.
  co_await d_.runtime.sleep_for(failure_pause(attempts));
  co_return false;
}

rt::Task<void> UploadWorker::poll_processing(CurrentUser user) {
  const auto items = d_.queue.lock()->processing_items(user.user_id);
  for (const AntreanUnggahItem& item : items) {
    if (!still_current(user)) co_return;
    const std::string& meeting_id = *item.meeting_id;
    auto answer = co_await get_json_etag(d_.session, status_path(meeting_id));
    // Signed out (or another person signed in) while it was asked: the answer,
    // whatever it is, is not told to or acted on for whoever is signed in
    // now; the owner's next poll asks again. Only a session the backend
    // ended itself is the refusal's own, and still announced.
    if (!still_current(user)) {
      const bool ended_here = !answer.ok() && answer.error().code == AppErrorCode::unauthorized &&
                              d_.session.session_ended();
      if (!ended_here) co_return;
    }
    if (!answer.ok()) {
      switch (answer.error().code) {
        case AppErrorCode::offline:
          d_.host.set_net_online(false);
          break;
        case AppErrorCode::unauthorized:
          d_.host.session_expired();
          break;
        case AppErrorCode::not_found: {
          auto queue = d_.queue.lock();
          const auto before = queue->items().size();
          std::erase_if(queue->items(), [&](const AntreanUnggahItem& i) {
            return i.meeting_id && same_meeting_id(*i.meeting_id, meeting_id);
          });
          if (queue->items().size() != before) (void)queue->save();
          break;
        }
        default:
          break;
      }
      continue;
    }
    if (answer->not_modified) continue;  // asked without a tag: not an answer it can use
    d_.host.set_net_online(true);
    const ProcessingStatus s = parse_processing_status(answer->value);
    const std::optional<std::string> ready =
        d_.queue.lock()
            ->apply_processing_status(meeting_id, s.status, s.stage, s.progress, s.error_code, s.retry_count,
                                      s.max_retries, now_ms())
            .ready_title;
    if (ready) {
      d_.host.notify_minutes_ready(meeting_id, minutes_ready_title(*ready), kMinutesReadyBody);
      OrderedJson payload{{"meeting_id", meeting_id}, {"judul", *ready}};
      d_.events.emit_all("meeting:ready", to_compact(payload));
    }
  }
}

}  // namespace talvoro
