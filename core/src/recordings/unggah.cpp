/*
 * Keeps an ordered list of upload items in memory and mirrors it to a JSON file, with new
 * recordings going in at the front. Loading builds the queue and normalises what it read. After
 * that the changing methods find an item, edit it in place and write the whole list back through
 * save(), so memory is updated before disk and can be ahead of it when a write fails. An item
 * waits, is uploaded, then follows the processing status until it finishes or fails. The per-user
 * queries hand out copies, and the list order decides which waiting item is taken next.
 */
#include "core/src/recordings/unggah.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

#include "core/src/base/atomic_json.h"
#include "core/src/base/ids.h"
#include "core/src/base/json_record.h"
#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

using json_record::BadRecord;
using json_record::need;
using json_record::number_or_null;
using json_record::Reader;
using json_record::text_or_null;

// Positions follow the numeric values of StatusUnggah, for example index 3 is "selesai" and the
// enum value is 3. The texts are also what the queue file stores, so a reordered or renamed entry
// changes how existing files are read.
constexpr std::array<std::string_view, 6> kStatusTexts = {
    "menunggu_unggah", "mengunggah", "memproses", "selesai", "gagal_unggah", "gagal_proses",
};

struct ErrorText {
  std::string_view code;
  std::string_view text;
};

constexpr std::string_view kNoSpeech = "Tidak ada ucapan terdeteksi di rekaman.";
constexpr std::string_view kCorrupt = "Berkas audio rusak atau tidak terbaca.";
constexpr std::string_view kQuota = "Kuota bulan ini habis. Rekaman aman di komputer ini.";
constexpr std::string_view kProviderBusy =
    "Antrean pemrosesan sedang padat. Kuota tidak terpotong \xE2\x80\x94 coba proses ulang gratis.";
constexpr std::string_view kNetwork = "Koneksi terputus saat memproses. Coba proses ulang gratis.";
constexpr std::string_view kRetryLimit = "Batas proses ulang tercapai (maksimal 3 kali).";
constexpr std::string_view kProcessingFailed = "Notulen gagal dibuat. Rekaman aman.";

// Several codes share one text, and some appear in both upper and lower case because the lookup
// compares exactly. Similar codes can differ in meaning: "quota_exceeded" gives the monthly quota
// text, while "provider_quota" gives the busy queue text.
constexpr std::array<ErrorText, 14> kErrorTexts = {{
    {"no_speech", kNoSpeech},
    {"too_short", kNoSpeech},
    {"SILENT_AUDIO", kNoSpeech},
    {"CORRUPT_FILE", kCorrupt},
    {"corrupt_audio", kCorrupt},
    {"missing_audio", kCorrupt},
    {"QUOTA_EXCEEDED", kQuota},
    {"quota_exceeded", kQuota},
    {"PROVIDER_BILLING", kProviderBusy},
    {"provider_quota", kProviderBusy},
    {"provider_quota_exhausted", kProviderBusy},
    {"NETWORK_INTERRUPTED", kNetwork},
    {"network_timeout", kNetwork},
    {"RETRY_LIMIT_REACHED", kRetryLimit},
}};

// Null stays null and an id of the wrong shape becomes null, so a malformed id is dropped without
// rejecting the item that carries it.
std::optional<std::string> uuid_or_null(const std::optional<std::string>& id) {
  if (id && is_uuid_shaped(*id)) return id;
  return std::nullopt;
}

// Reads the same keys that antrean_item_to_json writes; a key renamed on one side only would stop
// saved queues from loading correctly.
AntreanUnggahItem read_item(const Json& v) {
  const Reader r(v);
  AntreanUnggahItem item;
  item.rec_id = r.text("rec_id");
  item.owner_user_id = r.opt_text("owner_user_id");
  item.judul = r.text("judul");
  item.platform = r.opt_text("platform");
  item.durasi_detik = r.u64("durasi_detik");
  item.ukuran_byte = r.u64("ukuran_byte");
  item.meeting_id = r.opt_text("meeting_id");
  item.live_session_id = r.opt_text("live_session_id");
  item.file_key = r.opt_text("file_key");
  item.uploaded_verified = r.boolean("uploaded_verified");
  item.status = need(parse_status_unggah(r.text("status")));
  item.percobaan = r.u32("percobaan");
  item.error_code = r.opt_text("error_code");
  item.error_message = r.opt_text("error_message");
  item.processing_stage = r.opt_text("processing_stage");
  if (auto progress = r.opt_u64("processing_progress")) {
    // The range is checked before the narrowing cast, which would otherwise wrap: 255 is accepted,
    // while 256 would become 0 and is rejected as a bad record.
    if (*progress > std::numeric_limits<std::uint8_t>::max()) throw BadRecord{};
    item.processing_progress = static_cast<std::uint8_t>(*progress);
  }
  item.retry_count = r.u32("retry_count");
  item.max_retries = r.u32("max_retries");
  item.dibuat_ms = r.i64("dibuat_ms");
  item.diperbarui_ms = r.i64("diperbarui_ms");
  return item;
}

// A fresh waiting item of an index entry; the callers fill in owner, links and times.
AntreanUnggahItem item_from_entry(const EntriRekaman& entry) {
  AntreanUnggahItem item;
  item.rec_id = entry.id;
  item.owner_user_id = entry.owner_user_id;
  item.judul = entry.judul;
  item.platform = entry.platform;
  item.durasi_detik = entry.durasi_detik;
  item.ukuran_byte = entry.ukuran_byte;
  item.meeting_id = uuid_or_null(entry.meeting_id);
  item.live_session_id = uuid_or_null(entry.live_session_id);
  return item;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view status_unggah_text(StatusUnggah s) {
  return json_record::enum_text(kStatusTexts, s);
}

std::optional<StatusUnggah> parse_status_unggah(std::string_view text) {
  return json_record::enum_from_text<StatusUnggah>(kStatusTexts, text);
}

OrderedJson antrean_item_to_json(const AntreanUnggahItem& item) {
  OrderedJson j = OrderedJson::object();
  j["rec_id"] = item.rec_id;
  j["owner_user_id"] = text_or_null(item.owner_user_id);
  j["judul"] = item.judul;
  j["platform"] = text_or_null(item.platform);
  j["durasi_detik"] = item.durasi_detik;
  j["ukuran_byte"] = item.ukuran_byte;
  j["meeting_id"] = text_or_null(item.meeting_id);
  j["live_session_id"] = text_or_null(item.live_session_id);
  j["file_key"] = text_or_null(item.file_key);
  j["uploaded_verified"] = item.uploaded_verified;
  j["status"] = status_unggah_text(item.status);
  j["percobaan"] = item.percobaan;
  j["error_code"] = text_or_null(item.error_code);
  j["error_message"] = text_or_null(item.error_message);
  j["processing_stage"] = text_or_null(item.processing_stage);
  j["processing_progress"] = number_or_null(item.processing_progress);
  j["retry_count"] = item.retry_count;
  j["max_retries"] = item.max_retries;
  j["dibuat_ms"] = item.dibuat_ms;
  j["diperbarui_ms"] = item.diperbarui_ms;
  return j;
}

Result<AntreanUnggahItem> antrean_item_from_json(const Json& v) {
  return json_record::read_record(v, read_item, "item antrean tidak valid");
}

// Folds only the ASCII letters A to Z, which is enough for hexadecimal ids and independent of the
// locale. "AB-1" equals "ab-1"; ids of different length never match.
bool same_meeting_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A null code and an unknown code both end in the general failure text. The returned view points
// at a constant literal, not at the trimmed local copy, so it stays valid after the call.
std::string_view processing_error_text(const std::optional<std::string>& code) {
  if (!code) return kProcessingFailed;
  const std::string trimmed = unicode::trim(*code);
  for (const auto& e : kErrorTexts) {
    if (e.code == trimmed) return e.text;
  }
  return kProcessingFailed;
}

// Takes the recording's finish time as creation time and falls back to now when there is none. The
// owner comes from the entry alone, so an item without one is skipped by the per-user queries
// until an owner is set. Nothing is queued or saved here.
AntreanUnggahItem upload_item_at_start(const EntriRekaman& entry, std::int64_t now_ms) {
  AntreanUnggahItem item = item_from_entry(entry);
  item.dibuat_ms = entry.selesai_ms.value_or(now_ms);
  item.diperbarui_ms = now_ms;
  return item;
}

std::string serialize_queue_file(const std::vector<AntreanUnggahItem>& items) {
  return json_record::write_versioned_list("items", items, antrean_item_to_json);
}

Result<std::vector<AntreanUnggahItem>> parse_queue_file(std::string_view text) {
  return json_record::read_versioned_list(text, "items", read_item, "antrean unggah tidak valid");
}

// Only the address of the file system is kept, so it must outlive the queue and any queue moved or
// copied from it.
UploadQueue::UploadQueue(FileSystem& files, fs::path path, std::vector<AntreanUnggahItem> items)
    : files_(&files), path_(std::move(path)), items_(std::move(items)) {}

// The pointer refers into the vector: adding or removing items can invalidate it, so use it before
// the list changes.
AntreanUnggahItem* UploadQueue::find(std::string_view rec_id) {
  for (auto& item : items_) {
    if (item.rec_id == rec_id) return &item;
  }
  return nullptr;
}

Status UploadQueue::save() {
  if (set_aside_pending_) {
    // A failure here returns before the write, so the damaged file is not overwritten, and the
    // flag stays set so that the next save tries again.
    if (auto aside = set_damaged_file_aside(*files_, path_); !aside) return aside;
    set_aside_pending_ = false;
  }
  return save_json_atomic(*files_, path_, serialize_queue_file(items_));
}

void UploadQueue::queue_push_front(AntreanUnggahItem item) { items_.insert(items_.begin(), std::move(item)); }

void UploadQueue::enqueue_recording_upload(const EntriRekaman& entry,
                                           const std::optional<std::string>& live_meeting_id,
                                           const std::optional<std::string>& live_session_id,
                                           const std::optional<std::string>& user_id, std::int64_t now_ms) {
  if (!is_valid_file_id(entry.id)) return;
  // Removes all earlier items of this recording, along with their file key, attempt count and
  // errors, so the new item starts from zero.
  std::erase_if(items_, [&](const AntreanUnggahItem& i) { return i.rec_id == entry.id; });
  AntreanUnggahItem item = item_from_entry(entry);
  // The owner stored in the entry wins; the given user only fills a gap.
  if (!item.owner_user_id) item.owner_user_id = user_id;
  // The live id is chosen before its shape is checked. A live id that is present but malformed
  // therefore gives null and does not fall back to the entry's id.
  item.meeting_id = uuid_or_null(live_meeting_id ? live_meeting_id : entry.meeting_id);
  item.live_session_id = uuid_or_null(live_session_id ? live_session_id : entry.live_session_id);
  item.dibuat_ms = now_ms;
  item.diperbarui_ms = now_ms;
  queue_push_front(std::move(item));
  // Only finished items make room; waiting, running and failed ones stay.
  while (items_.size() > kQueueLimit) {
    auto oldest_done = std::find_if(items_.rbegin(), items_.rend(),
                                    [](const AntreanUnggahItem& i) { return i.status == StatusUnggah::selesai; });
    if (oldest_done == items_.rend()) break;
    // base() of a reverse iterator points one element behind the one it denotes, hence the step
    // with next. With 41 items and the last one finished, oldest_done.base() is end() and the
    // stepped base is index 40, the item to erase.
    items_.erase(std::next(oldest_done).base());
  }
  (void)save();
}

template <class F>
Status UploadQueue::update_first(std::string_view rec_id, F change) {
  // The change runs at most once, which is why the callers' lambdas may move their captured
  // strings into the item.
  AntreanUnggahItem* item = find(rec_id);
  if (item == nullptr) return {};
  change(*item);
  return save();
}

Status UploadQueue::set_file_key(std::string_view rec_id, std::string key, std::int64_t now_ms) {
  return update_first(rec_id, [&](AntreanUnggahItem& i) {
    i.file_key = std::move(key);
    i.diperbarui_ms = now_ms;
  });
}

Status UploadQueue::set_queue_meeting_id(std::string_view rec_id, std::string meeting_id, std::int64_t now_ms) {
  return update_first(rec_id, [&](AntreanUnggahItem& i) {
    i.meeting_id = std::move(meeting_id);
    i.diperbarui_ms = now_ms;
  });
}

Status UploadQueue::clear_file_key(std::string_view rec_id, std::int64_t now_ms) {
  return update_first(rec_id, [&](AntreanUnggahItem& i) {
    i.file_key = std::nullopt;
    i.diperbarui_ms = now_ms;
  });
}

Result<bool> UploadQueue::record_upload_failure(std::string_view rec_id, bool offline,
                                                std::optional<std::string> error_code, std::string error_message,
                                                RecordingsIndex& index, std::int64_t now_ms) {
  // An unknown recording returns false before the index is touched. Otherwise the item is changed
  // in memory first; if the index save then fails, the queue file is not written and the caller
  // gets the error instead of the gave-up flag.
  AntreanUnggahItem* item = find(rec_id);
  if (item == nullptr) return false;
  item->error_code = std::move(error_code);
  item->error_message = std::move(error_message);
  item->diperbarui_ms = now_ms;
  bool gave_up = false;
  if (offline) {
    item->status = StatusUnggah::menunggu_unggah;
  } else {
    // Stops at the maximum, since wrapping to 0 would send a given-up item back to waiting.
    if (item->percobaan < std::numeric_limits<std::uint32_t>::max()) ++item->percobaan;
    // The third counted failure gives up: counts 1 and 2 wait again, 3 becomes gagal_unggah. An
    // offline failure at count 2 leaves it at 2 and waits.
    gave_up = item->percobaan > 2;
    item->status = gave_up ? StatusUnggah::gagal_unggah : StatusUnggah::menunggu_unggah;
  }
  if (EntriRekaman* entry = index.find(rec_id)) {
    // The index entry is set to waiting even when the queue item has just given up; only the item
    // records that difference.
    entry->status = StatusRekaman::menunggu_unggah;
    if (auto saved = index.save(); !saved) return fail(std::move(saved).error());
  }
  if (auto saved = save(); !saved) return fail(std::move(saved).error());
  return gave_up;
}

UploadQueue::ProcessingApplied UploadQueue::apply_processing_status(
    std::string_view meeting_id, std::string_view status, std::optional<std::string> stage,
    std::optional<std::uint8_t> progress, std::optional<std::string> error_code, std::uint32_t retry_count,
    std::uint32_t max_retries, std::int64_t now_ms) {
  AntreanUnggahItem* item = nullptr;
  for (auto& i : items_) {
    // Items without a meeting id can't match and are passed over.
    if (i.meeting_id && same_meeting_id(*i.meeting_id, meeting_id)) {
      item = &i;
      break;
    }
  }
  if (item == nullptr) return ProcessingApplied{};
  item->processing_stage = std::move(stage);
  item->processing_progress = progress;
  item->retry_count = retry_count;
  item->max_retries = max_retries;
  item->diperbarui_ms = now_ms;
  std::optional<std::string> ready;
  if (status == "error" || status == "failed") {
    item->status = StatusUnggah::gagal_proses;
    // The text must be looked up before the next line moves error_code away.
    item->error_message = std::string(processing_error_text(error_code));
    item->error_code = std::move(error_code);
  } else if (status == "completed") {
    // The title is given only on the change into selesai, so polling "completed" repeatedly
    // reports it once. The check has to come before the status is overwritten.
    if (item->status != StatusUnggah::selesai) ready = item->judul;
    item->status = StatusUnggah::selesai;
    item->error_code = std::nullopt;
    item->error_message = std::nullopt;
    // Replaces the progress passed in, so a finished item shows 100 even if the poll carried a
    // lower value or none.
    item->processing_progress = 100;
  } else {
    // Any other status text counts as still processing, which also brings an item back from
    // gagal_proses when a retry is running.
    item->status = StatusUnggah::memproses;
  }
  return ProcessingApplied{std::move(ready), save()};
}

std::vector<AntreanUnggahItem> UploadQueue::user_queue_items(std::string_view user_id) const {
  std::vector<AntreanUnggahItem> out;
  for (const auto& item : items_) {
    if (item.owner_user_id && *item.owner_user_id == user_id) out.push_back(item);
  }
  return out;
}

std::optional<AntreanUnggahItem> UploadQueue::oldest_waiting_item(std::string_view user_id) const {
  // Walks from the back because new items enter at the front. A failed attempt doesn't move its
  // item, so one that waits again is picked before newer ones.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->status == StatusUnggah::menunggu_unggah && it->owner_user_id && *it->owner_user_id == user_id) return *it;
  }
  return std::nullopt;
}

std::vector<AntreanUnggahItem> UploadQueue::processing_items(std::string_view user_id) const {
  std::vector<AntreanUnggahItem> out;
  for (const auto& item : items_) {
    if (item.status == StatusUnggah::memproses && item.meeting_id && item.owner_user_id &&
        *item.owner_user_id == user_id) {
      out.push_back(item);
    }
  }
  return out;
}

Result<UploadQueue> load_upload_queue(FileSystem& files, const fs::path& folder) {
  if (auto made = files.create_dirs(folder); !made) return fail(std::move(made).error());
  UploadQueue queue(files, folder / kQueueFileName);
  if (!files.file_size(queue.path())) return queue;
  auto text = files.read_file(queue.path());
  // A file that exists but can't be read is an error, not an empty queue, so the caller gets no
  // queue that could later be saved over it.
  if (!text) return fail(std::move(text).error());
  auto items = parse_queue_file(*text);
  if (!items) {
    // The queue starts empty, and the mark makes the first save move the damaged file aside before
    // writing.
    queue.mark_damaged_file();
    return queue;
  }
  std::erase_if(*items, [](const AntreanUnggahItem& i) { return !is_valid_file_id(i.rec_id); });
  for (auto& item : *items) {
    item.meeting_id = uuid_or_null(item.meeting_id);
    item.live_session_id = uuid_or_null(item.live_session_id);
    // An upload cut off by the end of the program waits again.
    if (item.status == StatusUnggah::mengunggah) item.status = StatusUnggah::menunggu_unggah;
  }
  // The corrections above exist only in memory until the next save; loading itself doesn't rewrite
  // the file.
  queue.items() = std::move(*items);
  return queue;
}

Status save_upload_queue(UploadQueue& queue) { return queue.save(); }

std::string upload_changed_payload(const UploadQueue& queue, const std::optional<std::string>& user_id) {
  OrderedJson list = OrderedJson::array();
  if (user_id) {
    for (const auto& item : queue.user_queue_items(*user_id)) list.push_back(antrean_item_to_json(item));
  }
  return to_compact(list);
}

void emit_upload_changed(EventSink& events, Guarded<UploadQueue>& queue, const std::optional<std::string>& user_id) {
  // The lock is held by a temporary that ends with this statement. Building the payload inside the
  // emit call would keep the queue locked while the event is delivered.
  const std::string payload = upload_changed_payload(*queue.lock(), user_id);
  events.emit_all("upload:changed", payload);
}

}  // namespace talvoro
