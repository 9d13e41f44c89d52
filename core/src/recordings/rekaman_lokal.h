// The local recordings: the recordings folder, its index.json, the start-up
// repair that keeps the index true to the disk, and the retention of uploaded
// audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/file_system.h"
#include "core/src/base/guarded.h"
#include "core/src/base/json.h"
#include "base/result.h"
#include "core/src/runtime/runtime.h"
#include "platform/api/time_source.h"

#include "core/src/audio/peserta_sumber.h"

namespace talvoro {

enum class StatusRekaman : std::uint8_t { merekam = 0, selesai = 1, menunggu_unggah = 2, terunggah = 3 };
std::string_view status_rekaman_text(StatusRekaman s);
std::optional<StatusRekaman> parse_status_rekaman(std::string_view text);

struct EntriRekaman {
  std::string id;
  std::string berkas;  // always "{id}.ogg"
  std::string judul;
  std::optional<std::string> aplikasi_id;
  std::optional<std::string> platform;
  PesertaSumber peserta_sumber = PesertaSumber::aplikasi;
  std::int64_t mulai_ms = 0;
  std::optional<std::int64_t> selesai_ms;
  std::uint64_t durasi_detik = 0;
  std::uint64_t ukuran_byte = 0;
  StatusRekaman status = StatusRekaman::merekam;
  std::optional<std::int64_t> terunggah_ms;
  bool berkas_ada = false;
  std::optional<std::string> owner_user_id;
  std::optional<std::string> meeting_id;
  std::optional<std::string> live_session_id;

  bool operator==(const EntriRekaman&) const = default;
};

// The 16 keys in their fixed order.
OrderedJson entri_rekaman_to_json(const EntriRekaman& e);
// Compact: the answer of `recording_stop`.
std::string serialize_entri_rekaman(const EntriRekaman& e);
Result<EntriRekaman> entri_rekaman_from_json(const Json& v);

inline constexpr std::string_view kIndexFileName = "index.json";
// Uploaded audio older than this (strictly) is deleted by retention.
inline constexpr std::int64_t kRetentionMs = 604'800'000;

// The in-memory index and its file. Not synchronised itself: the application
// keeps it in a Guarded<> and runs every call under that lock, file work
// included, so two saves never interleave.
class RecordingsIndex {
 public:
  RecordingsIndex(FileSystem& files, fs::path folder, std::vector<EntriRekaman> entries = {});

  FileSystem& files() const { return *files_; }
  const fs::path& folder() const { return folder_; }
  fs::path index_path() const { return folder_ / kIndexFileName; }
  std::vector<EntriRekaman>& entries() { return entries_; }
  const std::vector<EntriRekaman>& entries() const { return entries_; }
  // The first entry with that id.
  EntriRekaman* find(std::string_view id);

  // index.json through index.json.tmp and a rename; on failure index.json is
  // left as it was. A file that was damaged at load is first set aside as
  // index.json.rusak, so the next save never destroys what it held.
  Status save();

  // "{id}.ogg" in the folder; "id rekaman tidak valid" when the id fails the check.
  Result<fs::path> recording_file_path(std::string_view id) const;
  // Deletes "{id}.jsonl"; every error is ignored.
  void delete_draft_file(std::string_view id);
  // Replaces the three links of the first entry with that id and saves; no
  // entry: nothing is saved.
  Status set_recording_links(std::string_view id, std::optional<std::string> owner_user_id,
                             std::optional<std::string> meeting_id, std::optional<std::string> live_session_id);
  // Removes every entry with that id, deletes its audio (errors ignored) and
  // saves when an entry was removed.
  Status remove_recording(std::string_view id);
  // Deletes the audio and draft of uploaded recordings older than seven days;
  // the entries stay with berkas_ada false. Saves when any was purged.
  Result<std::size_t> purge_old_recordings(std::int64_t now_ms);

  // Start-up repair of the entries (steps before re-queueing): interrupted
  // recordings completed or removed, sizes refreshed, saved when changed,
  // then retention. Failures are ignored. An interrupted recording without
  // audio (no file, an empty one, or only its header pages and no backend
  // meeting) is removed with its file and draft.
  void repair_at_start(std::int64_t now_ms);

  // Set by the load when index.json could not be read as an index.
  bool damaged_file_pending() const { return set_aside_pending_; }
  void mark_damaged_file() { set_aside_pending_ = true; }

 private:
  FileSystem* files_;
  fs::path folder_;
  std::vector<EntriRekaman> entries_;
  bool set_aside_pending_ = false;
};

// Creates the folder and reads its index.json: a missing file is an empty
// index; a damaged one (bad JSON, missing key, wrong type, unknown status) is
// an empty index too, without an error. Entries with a bad id, or whose
// `berkas` is not "{id}.ogg", are dropped.
Result<RecordingsIndex> load_recordings_index(FileSystem& files, const fs::path& folder);
Status save_recordings_index(RecordingsIndex& index);

// Writes the index file's text (pretty, two-space indent).
std::string serialize_indeks_file(const std::vector<EntriRekaman>& entries);
// Reads an index file's text; any damage is an error.
Result<std::vector<EntriRekaman>> parse_indeks_file(std::string_view text);

// Renames a damaged store file aside before it is overwritten:
// "{name}.rusak", or "{name}.rusak.2" and on when that is taken.
Status set_damaged_file_aside(FileSystem& files, const fs::path& target);

class UploadQueue;

// The start-up repair in its two halves, for the setup step to run at their
// own points of the start; `reconcile_recordings_at_start` runs both.
// First half: under the index's lock only.
void reconcile_index_at_start(Guarded<RecordingsIndex>& index, std::int64_t now_ms);
// Second half: copies the entries under the index's lock, releases it, and
// under the queue's lock gives every finished recording that still has its
// audio and no queue item a waiting item at the front of the queue.
void requeue_recordings_at_start(Guarded<RecordingsIndex>& index, Guarded<UploadQueue>& queue,
                                 std::int64_t now_ms);
void reconcile_recordings_at_start(Guarded<RecordingsIndex>& index, Guarded<UploadQueue>& queue,
                                   std::int64_t now_ms);

inline constexpr platform::Duration kRetentionPeriod = std::chrono::seconds(86'400);

// The daily retention: a purge at once and then every 86,400 s; failures
// wait for the next run. Never ends by itself.
rt::Task<void> retention_task(Guarded<RecordingsIndex>& index, platform::TimeSource& time);

}  // namespace talvoro
