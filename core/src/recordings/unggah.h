// The persistent upload queue (upload-queue.json): one item per finished
// recording that still has its audio, with how far its upload got and the
// backend's processing state, newest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/events.h"
#include "core/src/base/file_system.h"
#include "core/src/base/guarded.h"
#include "core/src/base/json.h"
#include "core/src/recordings/rekaman_lokal.h"
#include "base/result.h"

namespace talvoro {

enum class StatusUnggah : std::uint8_t {
  menunggu_unggah = 0,
  mengunggah = 1,
  memproses = 2,
  selesai = 3,
  gagal_unggah = 4,
  gagal_proses = 5,
};
std::string_view status_unggah_text(StatusUnggah s);
std::optional<StatusUnggah> parse_status_unggah(std::string_view text);

struct AntreanUnggahItem {
  std::string rec_id;
  std::optional<std::string> owner_user_id;
  std::string judul;
  std::optional<std::string> platform;
  std::uint64_t durasi_detik = 0;
  std::uint64_t ukuran_byte = 0;
  std::optional<std::string> meeting_id;
  std::optional<std::string> live_session_id;
  std::optional<std::string> file_key;
  bool uploaded_verified = false;
  StatusUnggah status = StatusUnggah::menunggu_unggah;
  std::uint32_t percobaan = 0;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> processing_stage;
  std::optional<std::uint8_t> processing_progress;
  std::uint32_t retry_count = 0;
  std::uint32_t max_retries = 3;
  std::int64_t dibuat_ms = 0;
  std::int64_t diperbarui_ms = 0;

  bool operator==(const AntreanUnggahItem&) const = default;
};

// The 20 keys in their fixed order.
OrderedJson antrean_item_to_json(const AntreanUnggahItem& item);
Result<AntreanUnggahItem> antrean_item_from_json(const Json& v);

inline constexpr std::string_view kQueueFileName = "upload-queue.json";
// Above this many items an enqueue drops the oldest finished ones.
inline constexpr std::size_t kQueueLimit = 40;

// Meeting ids are UUIDs; their letter case carries no meaning.
bool same_meeting_id(std::string_view a, std::string_view b);

// The Indonesian text for a processing error code (trimmed, matched exactly).
std::string_view processing_error_text(const std::optional<std::string>& code);

// The item the start-up repair makes for a finished recording without one.
AntreanUnggahItem upload_item_at_start(const EntriRekaman& entry, std::int64_t now_ms);

// The in-memory queue and its file. Not synchronised itself: the application
// keeps it in a Guarded<> (taken after the index's lock when both are needed)
// and runs every call under that lock, file work included.
class UploadQueue {
 public:
  UploadQueue(FileSystem& files, fs::path path, std::vector<AntreanUnggahItem> items = {});

  const fs::path& path() const { return path_; }
  std::vector<AntreanUnggahItem>& items() { return items_; }
  const std::vector<AntreanUnggahItem>& items() const { return items_; }
  // The first item of that recording.
  AntreanUnggahItem* find(std::string_view rec_id);

  // Atomic JSON save; a file that was damaged at load is first set aside as
  // upload-queue.json.rusak.
  Status save();

  void queue_push_front(AntreanUnggahItem item);
  // At a recording's finish: replaces any item of the recording by a new
  // waiting one at the front, trims old finished items above 40 and saves.
  // A bad id queues nothing; a failed save keeps the item in memory.
  void enqueue_recording_upload(const EntriRekaman& entry, const std::optional<std::string>& live_meeting_id,
                                const std::optional<std::string>& live_session_id,
                                const std::optional<std::string>& user_id, std::int64_t now_ms);
  // No item of that recording: nothing changes and nothing is saved.
  Status set_file_key(std::string_view rec_id, std::string key, std::int64_t now_ms);
  Status set_queue_meeting_id(std::string_view rec_id, std::string meeting_id, std::int64_t now_ms);
  Status clear_file_key(std::string_view rec_id, std::int64_t now_ms);
  // A failed upload attempt; true when the item just became "gagal_unggah".
  // Offline failures are not counted. The index (its lock already held by the
  // caller) marks the entry waiting and is saved first.
  Result<bool> record_upload_failure(std::string_view rec_id, bool offline, std::optional<std::string> error_code,
                                     std::string error_message, RecordingsIndex& index, std::int64_t now_ms);
  // The polled processing status of a meeting, on the first item of that
  // meeting. A failed save keeps the change in memory, and the title of
  // minutes that just became ready is given all the same: the user is told.
  struct ProcessingApplied {
    std::optional<std::string> ready_title;
    Status saved;
  };
  ProcessingApplied apply_processing_status(
      std::string_view meeting_id, std::string_view status, std::optional<std::string> stage,
      std::optional<std::uint8_t> progress, std::optional<std::string> error_code, std::uint32_t retry_count,
      std::uint32_t max_retries, std::int64_t now_ms);
  // Copies of the user's items, in queue order.
  std::vector<AntreanUnggahItem> user_queue_items(std::string_view user_id) const;
  // What the upload worker takes next: the user's waiting item nearest the
  // end of the list (the oldest one).
  std::optional<AntreanUnggahItem> oldest_waiting_item(std::string_view user_id) const;
  // The user's items whose processing the worker follows: "memproses" with a meeting id.
  std::vector<AntreanUnggahItem> processing_items(std::string_view user_id) const;

  bool damaged_file_pending() const { return set_aside_pending_; }
  void mark_damaged_file() { set_aside_pending_ = true; }

 private:
  template <class F>
  Status update_first(std::string_view rec_id, F change);

  FileSystem* files_;
  fs::path path_;
  std::vector<AntreanUnggahItem> items_;
  bool set_aside_pending_ = false;
};

// Creates the folder and reads its upload-queue.json: a missing or damaged
// file is an empty queue. Items with a bad `rec_id` are dropped, ids that are
// not UUID-shaped become null, and "mengunggah" is waiting again.
Result<UploadQueue> load_upload_queue(FileSystem& files, const fs::path& folder);
Status save_upload_queue(UploadQueue& queue);

std::string serialize_queue_file(const std::vector<AntreanUnggahItem>& items);
Result<std::vector<AntreanUnggahItem>> parse_queue_file(std::string_view text);

// Compact JSON list of the signed-in user's items; [] when nobody is signed in.
std::string upload_changed_payload(const UploadQueue& queue, const std::optional<std::string>& user_id);
// Sends "upload:changed" to every window; the payload is built under the
// queue's lock and sent after it is released.
void emit_upload_changed(EventSink& events, Guarded<UploadQueue>& queue, const std::optional<std::string>& user_id);

}  // namespace talvoro
