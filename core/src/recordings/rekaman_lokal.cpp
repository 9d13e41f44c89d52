/*
 * Keeps the list of local recordings in step with the audio files beside it. A load turns
 * index.json into entries, changes are made in memory first, and `save` then writes the whole list
 * again. At start the repair settles recordings that were cut off, and the upload queue is filled
 * from its result, so the repair has to run first. Retention later deletes uploaded audio but
 * leaves the entries. The functions that take a Guarded<> do the locking; the class methods expect
 * the lock to be held already.
 */
#include "core/src/recordings/rekaman_lokal.h"

#include "core/src/audio/ogg_duration.h"

#include <algorithm>
#include <array>

#include "core/src/base/atomic_json.h"
#include "core/src/base/ids.h"
#include "core/src/base/json_record.h"
#include "core/src/live/draf.h"
#include "core/src/recordings/unggah.h"

namespace talvoro {
namespace {

using json_record::BadRecord;
using json_record::need;
using json_record::number_or_null;
using json_record::Reader;
using json_record::text_or_null;

// A text's position is its enum number, so the order must follow StatusRekaman. The texts are
// stored in index.json: renaming one makes existing files fail to parse as a whole.
constexpr std::array<std::string_view, 4> kStatusTexts = {"merekam", "selesai", "menunggu_unggah", "terunggah"};

// One missing key, wrong type or unknown enum text fails the entry, and with it the whole index
// file. A key added here must also be written by `entri_rekaman_to_json`.
EntriRekaman read_entry(const Json& v) {
  const Reader r(v);
  EntriRekaman e;
  e.id = r.text("id");
  e.berkas = r.text("berkas");
  e.judul = r.text("judul");
  e.aplikasi_id = r.opt_text("aplikasi_id");
  e.platform = r.opt_text("platform");
  e.peserta_sumber = need(parse_peserta_sumber(r.text("peserta_sumber")));
  e.mulai_ms = r.i64("mulai_ms");
  e.selesai_ms = r.opt_i64("selesai_ms");
  e.durasi_detik = r.u64("durasi_detik");
  e.ukuran_byte = r.u64("ukuran_byte");
  e.status = need(parse_status_rekaman(r.text("status")));
  e.terunggah_ms = r.opt_i64("terunggah_ms");
  e.berkas_ada = r.boolean("berkas_ada");
  e.owner_user_id = r.opt_text("owner_user_id");
  e.meeting_id = r.opt_text("meeting_id");
  e.live_session_id = r.opt_text("live_session_id");
  return e;
}

// now − then > limit, without overflow for any pair of times.
bool older_than(std::int64_t then, std::int64_t now, std::int64_t limit) {
  // A stamp in the future, as after the clock was set back, counts as not old.
  if (then >= now) return false;
  // Unsigned subtraction gives the true distance even where the signed one would overflow: from
  // the smallest int64 to 1767225600000 it is 2^63 + 1767225600000, which fits. The limit must not
  // be negative, as its cast would make it huge.
  const auto age = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then);
  return age > static_cast<std::uint64_t>(limit);
}

}  // namespace

std::string_view status_rekaman_text(StatusRekaman s) {
  return json_record::enum_text(kStatusTexts, s);
}

std::optional<StatusRekaman> parse_status_rekaman(std::string_view text) {
  return json_record::enum_from_text<StatusRekaman>(kStatusTexts, text);
}

// The keys come out in the order they are assigned here, and the file's bytes depend on that
// order.
OrderedJson entri_rekaman_to_json(const EntriRekaman& e) {
  OrderedJson j = OrderedJson::object();
  j["id"] = e.id;
  j["berkas"] = e.berkas;
  j["judul"] = e.judul;
  j["aplikasi_id"] = text_or_null(e.aplikasi_id);
  j["platform"] = text_or_null(e.platform);
  j["peserta_sumber"] = peserta_sumber_text(e.peserta_sumber);
  j["mulai_ms"] = e.mulai_ms;
  j["selesai_ms"] = number_or_null(e.selesai_ms);
  j["durasi_detik"] = e.durasi_detik;
  j["ukuran_byte"] = e.ukuran_byte;
  j["status"] = status_rekaman_text(e.status);
  j["terunggah_ms"] = number_or_null(e.terunggah_ms);
  j["berkas_ada"] = e.berkas_ada;
  j["owner_user_id"] = text_or_null(e.owner_user_id);
  j["meeting_id"] = text_or_null(e.meeting_id);
  j["live_session_id"] = text_or_null(e.live_session_id);
  return j;
}

std::string serialize_entri_rekaman(const EntriRekaman& e) { return to_compact(entri_rekaman_to_json(e)); }

Result<EntriRekaman> entri_rekaman_from_json(const Json& v) {
  return json_record::read_record(v, read_entry, "entri rekaman tidak valid");
}

std::string serialize_indeks_file(const std::vector<EntriRekaman>& entries) {
  return json_record::write_versioned_list("entri", entries, entri_rekaman_to_json);
}

Result<std::vector<EntriRekaman>> parse_indeks_file(std::string_view text) {
  return json_record::read_versioned_list(text, "entri", read_entry, "indeks rekaman tidak valid");
}

// The loop tests the current name before it makes the next: with "index.json.rusak" taken it goes
// to "index.json.rusak.2", and stops at the first free one.
Status set_damaged_file_aside(FileSystem& files, const fs::path& target) {
  if (!files.file_size(target)) return {};  // gone already: nothing to keep
  const std::string base = target.filename().string() + ".rusak";
  fs::path aside = target.parent_path() / base;
  // Keep every earlier damaged copy too; after 99 the newest replaces the last.
  for (int n = 2; n <= 99 && files.file_size(aside); ++n) {
    aside = target.parent_path() / (base + "." + std::to_string(n));
  }
  return files.rename(target, aside);
}

RecordingsIndex::RecordingsIndex(FileSystem& files, fs::path folder, std::vector<EntriRekaman> entries)
    : files_(&files), folder_(std::move(folder)), entries_(std::move(entries)) {}

// The pointer goes into the vector, so adding or removing entries makes it invalid.
EntriRekaman* RecordingsIndex::find(std::string_view id) {
  for (auto& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

Status RecordingsIndex::save() {
  // The flag is cleared only after the rename worked. A failed one ends the save before index.json
  // is touched, and the next save tries again.
  if (set_aside_pending_) {
    if (auto aside = set_damaged_file_aside(*files_, index_path()); !aside) return aside;
    set_aside_pending_ = false;
  }
  return save_json_atomic(*files_, index_path(), serialize_indeks_file(entries_));
}

Result<fs::path> RecordingsIndex::recording_file_path(std::string_view id) const {
  if (!is_valid_file_id(id)) return fail("id rekaman tidak valid");
  return folder_ / (std::string(id) + ".ogg");
}

void RecordingsIndex::delete_draft_file(std::string_view id) { delete_draft(*files_, folder_, id); }

// An empty optional clears its link rather than keeping the old one. When the save fails, the new
// links stay in memory.
Status RecordingsIndex::set_recording_links(std::string_view id, std::optional<std::string> owner_user_id,
                                            std::optional<std::string> meeting_id,
                                            std::optional<std::string> live_session_id) {
  EntriRekaman* e = find(id);
  if (e == nullptr) return {};
  e->owner_user_id = std::move(owner_user_id);
  e->meeting_id = std::move(meeting_id);
  e->live_session_id = std::move(live_session_id);
  return save();
}

Status RecordingsIndex::remove_recording(std::string_view id) {
  const auto removed = std::erase_if(entries_, [&](const EntriRekaman& e) { return e.id == id; });
  // The audio is deleted even when no entry had the id. An id that fails the check yields no path,
  // so no file is touched.
  if (auto path = recording_file_path(id)) (void)files_->remove_file(*path);
  if (removed == 0) return {};
  return save();
}

Result<std::size_t> RecordingsIndex::purge_old_recordings(std::int64_t now_ms) {
  std::size_t purged = 0;
  for (auto& e : entries_) {
    // Audio not yet uploaded is never purged, whatever its age, and neither is an uploaded entry
    // without a time stamp.
    if (e.status != StatusRekaman::terunggah || !e.berkas_ada || !e.terunggah_ms) continue;
    if (!older_than(*e.terunggah_ms, now_ms, kRetentionMs)) continue;
    // A failed delete still marks the audio as gone. If the file remains, the next
    // `repair_at_start` sets berkas_ada again and its closing purge makes another attempt.
    if (auto path = recording_file_path(e.id)) (void)files_->remove_file(*path);
    delete_draft_file(e.id);
    e.berkas_ada = false;
    e.ukuran_byte = 0;
    ++purged;
  }
  if (purged > 0) {
    if (auto saved = save(); !saved) return fail(std::move(saved).error());
  }
  return purged;
}

void RecordingsIndex::repair_at_start(std::int64_t now_ms) {
  bool changed = false;
  std::vector<EntriRekaman> kept;
  kept.reserve(entries_.size());
  for (auto& e : entries_) {
    const auto path = recording_file_path(e.id);
    if (!path) {
      changed = true;
      continue;
    }
    const auto size = files_->file_size(*path);
    const bool interrupted = e.status == StatusRekaman::merekam;
    std::optional<std::string> text;
    // Only interrupted recordings are read in full; for the others the size is enough. If the read
    // fails, `text` stays empty and the recording is kept with its stored duration.
    if (size && *size > 0 && interrupted) {
      if (auto read = files_->read_file(*path)) text = std::move(*read);
    }
    // Cut off before its first second of audio reached the disk, the file is
    // its two header pages. Without a backend meeting its upload would make
    // one for nothing to play; one the start already made is left to the
    // upload, so the backend concludes it rather than show it as in progress.
    const bool has_meeting = e.meeting_id && is_uuid_shaped(*e.meeting_id);
    // Only a definite "no audio pages" drops the recording; content the check cannot judge is
    // kept.
    const bool no_audio = !has_meeting && text && audio::ogg_opus_has_audio_pages(*text) == false;
    if (size && *size > 0 && !no_audio) {
      if (!e.berkas_ada || e.ukuran_byte != *size) {
        e.berkas_ada = true;
        e.ukuran_byte = *size;
        changed = true;
      }
      if (interrupted) {
        // The program ended while recording; what reached the disk is kept,
        // and it is as long as the pages that reached it.
        e.status = StatusRekaman::selesai;
        // A stop time that was already stored is better than the time of this start, so it stays.
        if (!e.selesai_ms) e.selesai_ms = now_ms;
        if (text) {
          if (auto seconds = audio::ogg_opus_duration_seconds(*text)) e.durasi_detik = *seconds;
        }
        changed = true;
      }
    } else {
      // The size of a finished entry is left as the last known one; only the flag changes.
      if (e.berkas_ada) {
        e.berkas_ada = false;
        changed = true;
      }
      if (interrupted) {
        (void)files_->remove_file(*path);
        delete_draft_file(e.id);
        changed = true;
        continue;
      }
    }
    kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  // This save comes before the purge, which saves again if it deletes anything. Either failure
  // leaves the repaired entries in memory.
  if (changed) (void)save();
  (void)purge_old_recordings(now_ms);
}

Result<RecordingsIndex> load_recordings_index(FileSystem& files, const fs::path& folder) {
  if (auto made = files.create_dirs(folder); !made) return fail(std::move(made).error());
  RecordingsIndex index(files, folder);
  const fs::path path = index.index_path();
  if (!files.file_size(path)) return index;
  auto text = files.read_file(path);
  // A file that exists but cannot be read is an error, not damage: an empty index here would let
  // the next save replace good data.
  if (!text) return fail(std::move(text).error());
  auto entries = parse_indeks_file(*text);
  if (!entries) {
    index.mark_damaged_file();
    return index;
  }
  // Dropped entries stay in index.json until the next save, since the load itself writes nothing.
  std::erase_if(*entries, [](const EntriRekaman& e) {
    return !is_valid_file_id(e.id) || e.berkas != e.id + ".ogg";
  });
  index.entries() = std::move(*entries);
  return index;
}

Status save_recordings_index(RecordingsIndex& index) { return index.save(); }

void reconcile_index_at_start(Guarded<RecordingsIndex>& index, std::int64_t now_ms) {
  index.lock()->repair_at_start(now_ms);
}

void requeue_recordings_at_start(Guarded<RecordingsIndex>& index, Guarded<UploadQueue>& queue,
                                 std::int64_t now_ms) {
  // The copy ends the index lock with this statement, so the two locks are never held together
  // here.
  const std::vector<EntriRekaman> entries = index.lock()->entries();
  auto q = queue.lock();
  bool added = false;
  for (const auto& e : entries) {
    if (!e.berkas_ada) continue;
    if (e.status != StatusRekaman::selesai && e.status != StatusRekaman::menunggu_unggah) continue;
    if (q->find(e.id) != nullptr) continue;
    // Each push goes to the front, so the entries end up in reverse: a then b gives b, a.
    q->queue_push_front(upload_item_at_start(e, now_ms));
    added = true;
  }
  if (added) (void)q->save();
}

void reconcile_recordings_at_start(Guarded<RecordingsIndex>& index, Guarded<UploadQueue>& queue,
                                   std::int64_t now_ms) {
  // The repair turns interrupted recordings into finished ones, which the second step can then
  // pick up.
  reconcile_index_at_start(index, now_ms);
  requeue_recordings_at_start(index, queue, now_ms);
}

rt::Task<void> retention_task(Guarded<RecordingsIndex>& index, platform::TimeSource& time) {
  platform::Instant next = time.now();
  for (;;) {
    {
      // The inner block releases the lock before the wait; otherwise the index would stay locked
      // for a day.
      auto locked = index.lock();
      (void)locked->purge_old_recordings(time.now_epoch_ms());
    }
    // The next time is counted from the previous target, not from the end of the purge, so the
    // runs do not drift. Both references must outlive the task.
    next += kRetentionPeriod;
    co_await time.sleep_until(next);
  }
}

}  // namespace talvoro
