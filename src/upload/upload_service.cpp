/*
 * Answers the commands on the upload queue and the local recordings, and starts and ends the task
 * that does the uploading. A command that alters the queue does so under its lock, lets go of the
 * lock, then calls changed(), which sends out the new list and wakes the worker; the upload itself
 * happens in a later pass of the worker. The commands on local recordings work on the recording
 * index and leave the queue as it is.
 */
#include "src/upload/upload_service.h"

#include <cctype>

#include "core/src/base/ids.h"
#include "core/src/recordings/upload_rules.h"

namespace talvoro {
namespace {

constexpr std::size_t kMaxRecIdBytes = 64;

// Changes A to Z whatever the locale and leaves other bytes alone: "9A-F0" becomes "9a-f0".
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> string_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  return json_read::as_string(*it);
}

}  // namespace

UploadService::UploadService(UploadDeps deps, std::function<Status(std::string_view)> open_folder)
    : d_(deps), worker_(deps), open_folder_(std::move(open_folder)) {}

UploadService::~UploadService() { stop_worker(); }

void UploadService::start_worker() {
  if (task_.valid()) return;
  task_ = d_.runtime.spawn(worker_.run());
}

void UploadService::stop_worker() {
  if (!task_.valid()) return;
  // The abort surfaces in the worker's run() as a cancellation, which it rethrows; other
  // exceptions it outlives.
  task_.abort();
  // On the runtime's own thread the caller lets the runtime settle instead.
  if (!d_.runtime.on_runtime_thread()) (void)task_.wait_finished(std::chrono::milliseconds(2000));
  // Cleared even when the wait ran out, so the destructor's call after an explicit stop returns at
  // once and start_worker can spawn again.
  task_ = {};
}

std::optional<std::string> UploadService::signed_in_user() {
  auto user = d_.session.current_user_id();
  if (!user) return std::nullopt;
  return user->user_id;
}

// Called with the queue unlocked, since the queue itself is handed on here. The wake-up cuts the
// worker's idle wait short, but not its pause after a failed attempt.
void UploadService::changed() {
  emit_upload_changed(d_.events, d_.queue, signed_in_user());
  d_.wakeup.notify();
}

AppResult<std::string> UploadService::upload_queue_list() {
  // The temporary lock lasts until the return statement ends, so the payload is built from a queue
  // that holds still.
  return upload_changed_payload(*d_.queue.lock(), signed_in_user());
}

AppResult<std::string> UploadService::upload_retry(const Json& args) {
  const auto id = string_arg(args, "id");
  if (!id || id->empty() || id->size() > kMaxRecIdBytes) return fail(app_error_default(AppErrorCode::invalid_input));
  const auto user = signed_in_user();
  if (!user) return fail(app_error_default(AppErrorCode::unauthorized));
  {
    auto queue = d_.queue.lock();
    AntreanUnggahItem* found = nullptr;
    for (auto& item : queue->items()) {
      // Another account's item is answered as not found, like one that does not exist.
      if (item.rec_id == *id && item.owner_user_id == *user) {
        found = &item;
        break;
      }
    }
    if (!found) return fail(AppErrorCode::not_found, kNotFoundText);
    // The count restarts at 0, but meeting_id and file_key stay: an item whose audio is already
    // stored resumes without sending it again.
    found->status = StatusUnggah::menunggu_unggah;
    found->percobaan = 0;
    found->error_code.reset();
    found->error_message.reset();
    found->diperbarui_ms = d_.runtime.time().now_epoch_ms();
    if (!queue->save().ok()) return fail(AppErrorCode::server, kRetryUploadFailedText);
  }
  changed();
  return std::string("null");
}

// Takes args by value: a reference could dangle once the coroutine suspends.
rt::Task<AppResult<std::string>> UploadService::meeting_retry_process(Json args) {
  const auto raw = string_arg(args, "id");
  if (!raw || !is_uuid_shaped(*raw)) co_return fail(AppErrorCode::not_found, kNotFoundText);
  const std::string id = ascii_lower(*raw);
  auto answer = co_await send_authorized(d_.session, ApiMethod::post, transcribe_path(id), Json::object());
  if (!answer.ok()) {
    // While this flag is false the worker does not poll for processing.
    if (answer.error().code == AppErrorCode::offline) d_.host.set_net_online(false);
    if (answer.error().code == AppErrorCode::unauthorized) d_.host.session_expired();
    co_return fail(answer.error());
  }
  d_.host.set_net_online(true);
  // The item goes back to "queued" at 5, the state hand_over gives it, so polling starts over.
  const RetryCounts counts = parse_retry_counts(answer->body);
  (void)d_.queue.lock()->apply_processing_status(id, "processing", std::string("queued"), 5, std::nullopt,
                                                 counts.retry_count, counts.max_retries,
                                                 d_.runtime.time().now_epoch_ms());
  changed();
  co_return std::string("null");
}

// Sums the sizes noted in the index, not those on disk. Entries of 1000 bytes (waiting) and 500
// (uploaded), plus one without a file, give 2 files, 1500 bytes, 1 waiting.
AppResult<std::string> UploadService::local_recordings_summary() {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t waiting = 0;
  for (const auto& e : d_.index.lock()->entries()) {
    if (!e.berkas_ada) continue;
    ++files;
    bytes += e.ukuran_byte;
    if (e.status == StatusRekaman::menunggu_unggah) ++waiting;
  }
  OrderedJson out{{"jumlah_berkas", files}, {"total_byte", bytes}, {"menunggu_unggah", waiting}};
  return to_compact(out);
}

AppResult<std::string> UploadService::local_recordings_clear() {
  std::uint64_t deleted = 0;
  std::uint64_t freed = 0;
  {
    auto index = d_.index.lock();
    FileSystem& files = index->files();
    for (auto& e : index->entries()) {
      if (e.status == StatusRekaman::merekam || !e.berkas_ada) continue;
      auto path = index->recording_file_path(e.id);
      // The size on disk wins over the noted one: noted 900, found 1000 frees 1000. If no size can
      // be read, 900 is counted and no removal is tried.
      std::optional<std::uint64_t> size;
      if (path.ok()) {
        if (auto s = files.file_size(*path); s.ok()) size = *s;
      }
      if (size) {
        freed += *size;
        (void)files.remove_file(*path);
      } else {
        freed += e.ukuran_byte;
      }
      index->delete_draft_file(e.id);
      // The entry itself stays; without this flag a second clear skips it and adds nothing.
      e.berkas_ada = false;
      e.ukuran_byte = 0;
      ++deleted;
    }
    if (deleted > 0 && !index->save().ok()) return fail(AppErrorCode::server, kClearFailedText);
  }
  OrderedJson out{{"deleted", deleted}, {"freed_bytes", freed}};
  return to_compact(out);
}

rt::NowOrLater<AppResult<std::string>> UploadService::local_recordings_open_folder() {
  fs::path folder;
  {
    auto index = d_.index.lock();
    folder = index->folder();
    (void)index->files().create_dirs(folder);
  }
  // This check decides, not the result of create_dirs: a folder that is still absent leaves an
  // error in ec, without throwing.
  std::error_code ec;
  (void)fs::symlink_status(folder, ec);
  if (ec || !open_folder_) return AppResult<std::string>(fail(AppErrorCode::server, kOpenFolderFailedText));
  return open_folder_off_thread(folder.string());
}

rt::Task<AppResult<std::string>> UploadService::open_folder_off_thread(std::string folder) {
  // A named callable: GCC 12 mishandles temporaries with captures inside co_await.
  auto open = [open = open_folder_, folder = std::move(folder)] { return open(folder); };
  // The callable owns copies of the function and the path, so the blocking call does not reach
  // back into this object.
  const Status opened = co_await d_.runtime.run_blocking(std::move(open));
  if (!opened.ok()) co_return fail(AppErrorCode::server, kOpenFolderFailedText);
  co_return std::string("null");
}

}  // namespace talvoro
