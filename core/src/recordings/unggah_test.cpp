/*
 * Exercises the persistent upload queue against a temporary folder and a file system whose
 * operations can be made to fail one at a time. Tests build a queue in memory from ready-made
 * items, call one of its methods, then compare three views: the items in memory, the bytes on disk
 * and a fresh load. Two golden texts fix the stored format, and some loading tests edit one of
 * them to get their input. Items sit newest first, so the front is the latest enqueue and the back
 * is the oldest; trimming and the choice of the next upload both rest on that order.
 */
#include "core/src/recordings/unggah.h"

#include <limits>

#include <gtest/gtest.h>

#include "tests/support/faulty_file_system.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using testing_support::FaultyFileSystem;
using testing_support::FsOp;
using testing_support::read_text;
using testing_support::RecordingEventSink;
using testing_support::TempDir;
using testing_support::write_text;

// Milliseconds, not seconds: the golden item's id carries the same instant as 1767225600 seconds.
constexpr std::int64_t kNow = 1'767'225'600'000;
constexpr const char* kMeeting = "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
// The same id as kMeeting in capitals, used to show that ids are compared without letter case yet
// stored as they were given.
constexpr const char* kMeetingUpper = "3F2B1C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";
constexpr const char* kSession = "9a8b7c6d-5e4f-4321-8765-0fedcba98765";

// The times and the length agree: the start is 1,800,000 ms before kNow and the end 1,000 ms
// before it, which leaves 1,799,000 ms, or 1799 seconds. Owner, meeting id and session id are not
// set here, so a test that needs them fills them in itself.
EntriRekaman finished(const std::string& id) {
  EntriRekaman e;
  e.id = id;
  e.berkas = id + ".ogg";
  e.judul = "Rapat " + id;
  e.platform = "Google Meet";
  e.status = StatusRekaman::selesai;
  e.mulai_ms = kNow - 1'800'000;
  e.selesai_ms = kNow - 1000;
  e.durasi_detik = 1799;
  e.ukuran_byte = 2'500'000;
  e.berkas_ada = true;
  return e;
}

// Goes through upload_item_at_start so that the other fields are those of a real enqueue, then
// overrides status and owner. Pass std::nullopt for an item without an owner; leaving the argument
// out gives usr_1.
AntreanUnggahItem item(const std::string& rec_id, StatusUnggah status = StatusUnggah::menunggu_unggah,
                       std::optional<std::string> owner = "usr_1") {
  AntreanUnggahItem i = upload_item_at_start(finished(rec_id), kNow);
  i.status = status;
  i.owner_user_id = std::move(owner);
  return i;
}

// Must stay equal, field by field, to kGoldenCompact and kGoldenFile. It mixes set and empty
// optionals on purpose, so the golden texts show both a value and an explicit null.
AntreanUnggahItem golden_item() {
  AntreanUnggahItem i;
  i.rec_id = "rec-1767225600-0123456789ab";
  i.owner_user_id = "usr_42";
  i.judul = "Sinkronisasi mingguan";
  i.platform = std::nullopt;
  i.durasi_detik = 1799;
  i.ukuran_byte = 2500000;
  i.meeting_id = kMeeting;
  i.live_session_id = std::nullopt;
  i.file_key = "rec/usr_42/abc.ogg";
  i.uploaded_verified = true;
  i.status = StatusUnggah::memproses;
  i.percobaan = 1;
  i.error_code = std::nullopt;
  i.error_message = std::nullopt;
  i.processing_stage = "queued";
  i.processing_progress = 40;
  i.retry_count = 0;
  i.max_retries = 3;
  i.dibuat_ms = kNow;
  i.diperbarui_ms = kNow + 5000;
  return i;
}

// Has the keys in the same order as kGoldenFile but no whitespace, since it is compared as a
// string. The upload:changed event test reuses it, so a changed key alters both the file and the
// event payload.
constexpr const char* kGoldenCompact =
    R"({"rec_id":"rec-1767225600-0123456789ab","owner_user_id":"usr_42","judul":"Sinkronisasi mingguan",)"
    R"("platform":null,"durasi_detik":1799,"ukuran_byte":2500000,)"
    R"("meeting_id":"3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","live_session_id":null,)"
    R"("file_key":"rec/usr_42/abc.ogg","uploaded_verified":true,"status":"memproses","percobaan":1,)"
    R"("error_code":null,"error_message":null,"processing_stage":"queued","processing_progress":40,)"
    R"("retry_count":0,"max_retries":3,"dibuat_ms":1767225600000,"diperbarui_ms":1767225605000})";

// Compared byte for byte, so the two-space indent, the key order and the missing newline at the
// end all count. The loading tests also search it for exact fragments, which must still be found
// after an edit here.
constexpr const char* kGoldenFile = R"({
  "versi": 1,
  "items": [
    {
      "rec_id": "rec-1767225600-0123456789ab",
      "owner_user_id": "usr_42",
      "judul": "Sinkronisasi mingguan",
      "platform": null,
      "durasi_detik": 1799,
      "ukuran_byte": 2500000,
      "meeting_id": "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
      "live_session_id": null,
      "file_key": "rec/usr_42/abc.ogg",
      "uploaded_verified": true,
      "status": "memproses",
      "percobaan": 1,
      "error_code": null,
      "error_message": null,
      "processing_stage": "queued",
      "processing_progress": 40,
      "retry_count": 0,
      "max_retries": 3,
      "dibuat_ms": 1767225600000,
      "diperbarui_ms": 1767225605000
    }
  ]
})";

// Gives each test its own folder and its own FaultyFileSystem, so neither stored queues nor call
// counts leak from one test to the next.
class Queue : public ::testing::Test {
 protected:
  fs::path queue_file() const { return folder / "upload-queue.json"; }
  UploadQueue load() {
    auto loaded = load_upload_queue(files, folder);
    EXPECT_TRUE(loaded.ok());
    return std::move(loaded).value();
  }
  // Creates the folder but saves nothing, so the queue file appears only when the test triggers a
  // save. Call it before breaking create_dirs, because it uses that operation itself.
  UploadQueue with(std::vector<AntreanUnggahItem> items) {
    EXPECT_TRUE(files.create_dirs(folder).ok());
    return UploadQueue(files, queue_file(), std::move(items));
  }
  // Keeps the queue's order, so comparing the result checks positions as well as membership.
  static std::vector<std::string> ids(const UploadQueue& q) {
    std::vector<std::string> out;
    for (const auto& i : q.items()) out.push_back(i.rec_id);
    return out;
  }

  TempDir dir;
  // Must be declared after dir: members are initialised in declaration order, and this one is
  // computed from dir.
  fs::path folder = dir / "recordings";
  // Queues keep using this object after construction, which is why break_op and heal take effect
  // on a queue built earlier in the test.
  FaultyFileSystem files;
};

// Checks the format in both directions: the written file, the compact form of one item, and a load
// that gives back an equal item. A field that was written but not read would pass the first check
// and fail the last.
TEST_F(Queue, GoldenFileAndCompactItem) {
  UploadQueue q = with({golden_item()});
  ASSERT_OK(q.save());
  EXPECT_EQ(read_text(queue_file()), kGoldenFile);
  EXPECT_EQ(to_compact(antrean_item_to_json(golden_item())), kGoldenCompact);
  EXPECT_EQ(load().items(), std::vector<AntreanUnggahItem>{golden_item()});
}

// Loading mends what it can, item by item. An interrupted upload goes back to waiting, a malformed
// meeting id becomes null while the valid session id stays, and an item whose rec_id has forbidden
// characters is dropped. Missing optional keys, an unknown key and a negative timestamp are
// accepted.
TEST_F(Queue, LoadRepairsItemsAndSavesNothing) {
  std::string text = kGoldenFile;
  // Changes the first occurrence only. If the searched text is absent, find gives npos and replace
  // throws std::out_of_range, so a changed golden text stops the test instead of silently testing
  // nothing.
  const auto swap = [&](std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
  };
  swap("\"memproses\"", "\"mengunggah\"");
  swap(kMeeting, "abc");
  swap("\"live_session_id\": null", std::string("\"live_session_id\": \"") + kSession + "\"");
  // A second item with an id outside the alphabet, then a third one without optional keys.
  swap("\n  ]",
       ",\n    {\"rec_id\": \"../x\", \"judul\": \"j\", \"durasi_detik\": 1, \"ukuran_byte\": 1,"
       " \"uploaded_verified\": false, \"status\": \"selesai\", \"percobaan\": 0, \"retry_count\": 0,"
       " \"max_retries\": 3, \"dibuat_ms\": 1, \"diperbarui_ms\": 1},"
       "\n    {\"rec_id\": \"rec-2\", \"judul\": \"j\", \"durasi_detik\": 1, \"ukuran_byte\": 1,"
       " \"uploaded_verified\": false, \"status\": \"gagal_unggah\", \"percobaan\": 3, \"retry_count\": 0,"
       " \"max_retries\": 3, \"dibuat_ms\": -5, \"diperbarui_ms\": 1, \"masa_depan\": true}\n  ]");
  // The folder has to exist first, because the next line writes the file directly and not through
  // a queue save.
  ASSERT_OK(files.create_dirs(folder));
  write_text(queue_file(), text);
  UploadQueue q = load();
  EXPECT_EQ(ids(q), (std::vector<std::string>{"rec-1767225600-0123456789ab", "rec-2"}));
  EXPECT_EQ(q.items()[0].status, StatusUnggah::menunggu_unggah);
  EXPECT_EQ(q.items()[0].meeting_id, std::nullopt);
  // Swapped in together with the bad meeting id, it shows that the two ids are judged separately:
  // one is cleared and the other kept.
  EXPECT_EQ(q.items()[0].live_session_id, kSession);
  EXPECT_EQ(q.items()[1].owner_user_id, std::nullopt);
  EXPECT_EQ(q.items()[1].dibuat_ms, -5);
  // The repairs exist in memory only. The unchanged text rules out a rewrite, and the zero count
  // below holds because write_text does not go through files.
  EXPECT_EQ(read_text(queue_file()), text);
  EXPECT_EQ(files.calls(FsOp::write), 0);
}

// Damage to one field empties the whole queue, unlike a bad rec_id, which costs only its own item.
// Loading still reports success, and the damaged bytes survive under the .rusak name once a new
// item has been saved.
TEST_F(Queue, DamagedFileLoadsEmptyAndIsSetAsideBeforeTheNextSave) {
  // Takes the text by value, so each case starts from an intact copy of good. As with swap above,
  // a fragment that is not found throws.
  const auto replace = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string good = kGoldenFile;
  // Most cases change a single thing in an otherwise valid file. 256 is one more than a byte can
  // hold, and 1.0 is refused although its value is whole, because counts must be written as
  // integers.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"versi\": 1, \"items\": [{"},
      {"missing required key", replace(good, "\"percobaan\": 1,", "")},
      {"unknown status", replace(good, "\"memproses\"", "\"diproses\"")},
      {"progress above a byte", replace(good, "\"processing_progress\": 40", "\"processing_progress\": 256")},
      {"float count", replace(good, "\"percobaan\": 1", "\"percobaan\": 1.0")},
      {"trailing text", good + "}"},
      {"items not a list", "{\"versi\": 1, \"items\": {}}"},
  };
  ASSERT_OK(files.create_dirs(folder));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps a .rusak file left by one case from satisfying the check in
    // the next.
    TempDir case_dir;
    write_text(case_dir / "upload-queue.json", c.text);
    auto loaded = load_upload_queue(files, case_dir.path());
    ASSERT_OK(loaded);
    EXPECT_TRUE(loaded->items().empty());
    // This call performs the save, so the set-aside copy is looked for only after it.
    loaded->enqueue_recording_upload(finished("rec-1"), std::nullopt, std::nullopt, "usr_1", kNow);
    EXPECT_EQ(read_text(case_dir / "upload-queue.json.rusak"), c.text);
    // A second load proves that the file now in place is readable and holds just the new item.
    auto again = load_upload_queue(files, case_dir.path());
    ASSERT_OK(again);
    EXPECT_EQ(again->items().size(), 1u);
  }
}

// Each of the three operations is needed for a save, so breaking any one must make the setters
// fail and leave the old file intact. The changes stay in memory, and a later save writes them.
TEST_F(Queue, FailedSaveReturnsTheErrorAndLeavesTheFileByteIdentical) {
  UploadQueue q = with({item("rec-1"), item("rec-2")});
  ASSERT_OK(q.save());
  const auto before = read_text(queue_file());
  for (FsOp op : {FsOp::create_dirs, FsOp::write, FsOp::rename}) {
    files.break_op(op);
    EXPECT_FALSE(q.set_file_key("rec-1", "k", kNow).ok());
    EXPECT_FALSE(q.set_queue_meeting_id("rec-1", kMeeting, kNow).ok());
    EXPECT_FALSE(q.clear_file_key("rec-1", kNow).ok());
    // Runs once for each broken operation, three times in all, yet rec-3 appears once at the end
    // because an enqueue replaces the recording's earlier item.
    q.enqueue_recording_upload(finished("rec-3"), std::nullopt, std::nullopt, "usr_1", kNow);
    EXPECT_EQ(read_text(queue_file()), before);
    // Healing before the next round means that only one operation is broken at a time, so a
    // failure can be traced to it.
    files.heal(op);
  }
  EXPECT_EQ(ids(q), (std::vector<std::string>{"rec-3", "rec-1", "rec-2"})) << "kept in memory";
  // With the file system working again, one save catches up on the changes from the three failed
  // rounds.
  ASSERT_OK(q.save());
  EXPECT_EQ(ids(load()), ids(q));
}

// Two items share an id here to show that the search stops at the first match. An id that matches
// nothing is a success without a save, so callers need not check first whether the item is still
// queued.
TEST_F(Queue, FieldUpdatesTouchTheFirstItemOnly) {
  UploadQueue q = with({item("rec-1"), item("rec-1")});
  ASSERT_OK(q.set_file_key("rec-9", "k", kNow + 1));
  EXPECT_EQ(files.calls(FsOp::write), 0) << "no item, no save";
  ASSERT_OK(q.set_file_key("rec-1", "uploads/k.ogg", kNow + 1));
  ASSERT_OK(q.set_queue_meeting_id("rec-1", kMeeting, kNow + 2));
  EXPECT_EQ(q.items()[0].file_key, "uploads/k.ogg");
  EXPECT_EQ(q.items()[0].meeting_id, kMeeting);
  EXPECT_EQ(q.items()[0].diperbarui_ms, kNow + 2);
  EXPECT_EQ(q.items()[1].file_key, std::nullopt);
  ASSERT_OK(q.clear_file_key("rec-1", kNow + 3));
  EXPECT_EQ(q.items()[0].file_key, std::nullopt);
  // Read back from disk, this shows that the setter saved by itself: the test never calls save().
  EXPECT_EQ(load().items()[0].diperbarui_ms, kNow + 3);
}

TEST_F(Queue, EnqueueBuildsTheItem) {
  // The first three columns are set on the recording entry, the next three are passed as
  // arguments, and the last three are expected on the item. The precedence differs: for the owner
  // the entry wins, for the two ids the live argument wins.
  const struct {
    const char* name;
    std::optional<std::string> entry_owner, entry_meeting, entry_session;
    std::optional<std::string> live_meeting, live_session, user;
    std::optional<std::string> owner, meeting, session;
  } cases[] = {
      {"live ids and the signed-in user", std::nullopt, std::nullopt, std::nullopt, kMeeting, kSession, "usr_1",
       "usr_1", kMeeting, kSession},
      {"the entry's owner wins over the signed-in user", "usr_0", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, "usr_1", "usr_0", std::nullopt, std::nullopt},
      {"the entry's ids when live has none", std::nullopt, kMeeting, kSession, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, kMeeting, kSession},
      {"live ids win over the entry's", std::nullopt, "11111111-2222-4333-8444-555555555555", std::nullopt,
       kMeetingUpper, std::nullopt, "usr_1", "usr_1", kMeetingUpper, std::nullopt},
      {"ids that are not UUIDs become null", std::nullopt, "abc", "xyz", std::nullopt, "not-uuid", "usr_1",
       "usr_1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadQueue q = with({});
    EntriRekaman e = finished("rec-1");
    e.owner_user_id = c.entry_owner;
    e.meeting_id = c.entry_meeting;
    e.live_session_id = c.entry_session;
    // kNow + 7 differs from the times inside the entry, so the two timestamp checks below can pass
    // only if the item takes its times from this argument.
    q.enqueue_recording_upload(e, c.live_meeting, c.live_session, c.user, kNow + 7);
    ASSERT_EQ(q.items().size(), 1u);
    const AntreanUnggahItem& i = q.items()[0];
    EXPECT_EQ(i.owner_user_id, c.owner);
    EXPECT_EQ(i.meeting_id, c.meeting);
    EXPECT_EQ(i.live_session_id, c.session);
    EXPECT_EQ(i.judul, "Rapat rec-1");
    EXPECT_EQ(i.platform, "Google Meet");
    EXPECT_EQ(i.durasi_detik, 1799u);
    EXPECT_EQ(i.ukuran_byte, 2'500'000u);
    EXPECT_EQ(i.status, StatusUnggah::menunggu_unggah);
    EXPECT_FALSE(i.uploaded_verified);
    EXPECT_EQ(i.max_retries, 3u);
    EXPECT_EQ(i.dibuat_ms, kNow + 7);
    EXPECT_EQ(i.diperbarui_ms, kNow + 7);
  }
}

// The old item is removed and a new one built, not updated in place: three attempts and a stored
// file key do not carry over. From rec-2, rec-1, rec-3 the order becomes rec-1, rec-2, rec-3, so
// the others keep their relative order.
TEST_F(Queue, EnqueueReplacesTheRecordingsOldItemAtTheFront) {
  AntreanUnggahItem failed = item("rec-1", StatusUnggah::gagal_unggah);
  failed.percobaan = 3;
  failed.file_key = "k";
  UploadQueue q = with({item("rec-2"), failed, item("rec-3")});
  q.enqueue_recording_upload(finished("rec-1"), std::nullopt, std::nullopt, "usr_1", kNow);
  EXPECT_EQ(ids(q), (std::vector<std::string>{"rec-1", "rec-2", "rec-3"}));
  EXPECT_EQ(q.items()[0].status, StatusUnggah::menunggu_unggah);
  EXPECT_EQ(q.items()[0].percobaan, 0u);
  EXPECT_EQ(q.items()[0].file_key, std::nullopt);
  EXPECT_EQ(ids(load()), ids(q));
}

// The slash makes the id unacceptable. The call reports nothing to the caller; the only signs are
// an unchanged list and no write.
TEST_F(Queue, EnqueueOfABadIdQueuesAndSavesNothing) {
  UploadQueue q = with({item("rec-2")});
  q.enqueue_recording_upload(finished("rec/1"), std::nullopt, std::nullopt, "usr_1", kNow);
  EXPECT_EQ(ids(q), std::vector<std::string>{"rec-2"});
  EXPECT_EQ(files.calls(FsOp::write), 0);
}

// The new item is added first, then finished items are removed from the back until 40 remain or no
// finished one is left. With 41 finished items the list reaches 42 and loses two; with 41
// unfinished ones it stays at 42, since pending work is never dropped to meet the limit.
TEST_F(Queue, TrimDropsOnlyTheOldestFinishedItems) {
  // rec-0 is the newest and the highest number the oldest. status_of is a plain function pointer,
  // so the lambdas passed in cannot capture anything.
  const auto make = [](int n, StatusUnggah (*status_of)(int)) {
    std::vector<AntreanUnggahItem> items;
    for (int i = 0; i < n; ++i) items.push_back(item("rec-" + std::to_string(i), status_of(i)));
    return items;
  };
  // The unfinished case casts integers to the status enum and replaces 3 by 0, giving 0, 1, 2, 0,
  // 4, 5 in turn. It therefore depends on the enum's numeric order: if the finished status moved
  // to another of these values, items would be trimmed and the case would fail.
  const struct {
    const char* name;
    std::vector<AntreanUnggahItem> before;
    std::size_t size_after;
    std::vector<std::string> gone;
  } cases[] = {
      {"40 finished: the oldest goes", make(40, [](int) { return StatusUnggah::selesai; }), 40, {"rec-39"}},
      {"41 finished after start-up: the two oldest go", make(41, [](int) { return StatusUnggah::selesai; }), 40,
       {"rec-40", "rec-39"}},
      {"41 unfinished: nothing goes", make(41, [](int i) { return static_cast<StatusUnggah>(i % 6 == 3 ? 0 : i % 6); }),
       42, {}},
      {"finished items in the middle go, oldest first",
       make(41, [](int i) { return i == 5 || i == 7 ? StatusUnggah::selesai : StatusUnggah::gagal_unggah; }), 40,
       {"rec-7", "rec-5"}},
      {"one finished among 41 unfinished: only it goes",
       make(41, [](int i) { return i == 0 ? StatusUnggah::selesai : StatusUnggah::menunggu_unggah; }), 41,
       {"rec-0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadQueue q = with(c.before);
    q.enqueue_recording_upload(finished("rec-new"), std::nullopt, std::nullopt, "usr_1", kNow);
    EXPECT_EQ(q.items().size(), c.size_after);
    EXPECT_EQ(q.items()[0].rec_id, "rec-new");
    const auto now_ids = ids(q);
    for (const auto& id : c.gone) EXPECT_EQ(std::count(now_ids.begin(), now_ids.end(), id), 0) << id;
    // Accounts for the whole list, so that dropping an item not named in gone is noticed. In the
    // first case 39 old items are kept, plus the new one and the one gone, which is 41, or 40
    // before plus one.
    std::size_t kept_old = 0;
    for (const auto& i : c.before) kept_old += std::count(now_ids.begin(), now_ids.end(), i.rec_id);
    EXPECT_EQ(kept_old + 1 + c.gone.size(), c.before.size() + 1);
  }
}

// A counted failure adds one to percobaan and gives up from the third on; an offline failure
// leaves the count alone and puts the item back to waiting, even after it had given up. The
// returned flag is true when the call gives up.
TEST_F(Queue, CountedAndUncountedFailures) {
  Guarded<RecordingsIndex> index(files, folder, std::vector<EntriRekaman>{finished("rec-1")});
  UploadQueue q = with({item("rec-1")});
  // The lock is held for the rest of the test because record_upload_failure also updates the
  // recording's index entry. The later check of the stored index loads it afresh from disk and
  // does not need this lock.
  auto idx = index.lock();
  // The steps build on each other and cannot be reordered. After the third counted failure the
  // count stays at 3 through the offline step, so the next counted one makes it 4 and gives up at
  // once.
  const struct {
    bool offline;
    std::optional<std::string> code;
    std::uint32_t percobaan;
    StatusUnggah status;
    bool gave_up;
  } steps[] = {
      {false, "upload_failed", 1, StatusUnggah::menunggu_unggah, false},
      {false, std::nullopt, 2, StatusUnggah::menunggu_unggah, false},
      {true, "offline", 2, StatusUnggah::menunggu_unggah, false},
      {false, "server", 3, StatusUnggah::gagal_unggah, true},
      {true, "offline", 3, StatusUnggah::menunggu_unggah, false},
      {false, "server", 4, StatusUnggah::gagal_unggah, true},
  };
  std::int64_t t = kNow;
  for (const auto& s : steps) {
    // Time moves on by one at each step, so the diperbarui_ms check proves that this very call
    // touched the item, offline failures included.
    auto r = q.record_upload_failure("rec-1", s.offline, s.code, "Gagal", *idx, ++t);
    ASSERT_OK(r);
    EXPECT_EQ(*r, s.gave_up);
    EXPECT_EQ(q.items()[0].percobaan, s.percobaan);
    EXPECT_EQ(q.items()[0].status, s.status);
    EXPECT_EQ(q.items()[0].error_code, s.code);
    EXPECT_EQ(q.items()[0].error_message, "Gagal");
    EXPECT_EQ(q.items()[0].diperbarui_ms, t);
  }
  // The index entry reads as waiting although the queue item has just given up, so the two
  // statuses are not copies of each other.
  EXPECT_EQ(idx->entries()[0].status, StatusRekaman::menunggu_unggah);
  auto on_disk = load_recordings_index(files, folder);
  ASSERT_OK(on_disk);
  EXPECT_EQ(on_disk->entries()[0].status, StatusRekaman::menunggu_unggah);
  EXPECT_EQ(load().items()[0].percobaan, 4u);

  // The count saturates instead of wrapping round to "waiting".
  q.items()[0].percobaan = std::numeric_limits<std::uint32_t>::max();
  // Adding one to the largest 32-bit value would give 0, which is below the limit of three and
  // would restart the attempts. The count stays at its maximum and the call still gives up.
  auto r = q.record_upload_failure("rec-1", false, std::nullopt, "Gagal", *idx, t);
  ASSERT_OK(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(q.items()[0].percobaan, std::numeric_limits<std::uint32_t>::max());

  // An unknown recording is neither an error nor a give-up.
  auto unknown = q.record_upload_failure("rec-9", false, std::nullopt, "Gagal", *idx, t);
  ASSERT_OK(unknown);
  EXPECT_FALSE(*unknown);
}

// Fixes the order of the two saves: the index goes first, and the queue file is not attempted if
// that fails.
TEST_F(Queue, FailureWhoseIndexSaveFailsLeavesTheQueueFileAlone) {
  RecordingsIndex index(files, folder, {finished("rec-1")});
  UploadQueue q = with({item("rec-1")});
  ASSERT_OK(q.save());
  const auto before = read_text(queue_file());
  // Taken after the setup save, so the difference counts only the writes of the failing call.
  // Attempts that fail are counted too.
  const int writes = files.calls(FsOp::write);
  files.break_op(FsOp::write);
  EXPECT_FALSE(q.record_upload_failure("rec-1", false, std::nullopt, "Gagal", index, kNow).ok());
  EXPECT_EQ(files.calls(FsOp::write), writes + 1) << "only the index was tried";
  EXPECT_EQ(read_text(queue_file()), before);
}

// Surrounding spaces are ignored but letter case is not: no_speech is known, while No_Speech gets
// the general text. An empty or absent code gets that text as well.
TEST(ProcessingErrorText, Table) {
  const struct {
    std::optional<std::string> code;
    const char* text;
  } cases[] = {
      {"no_speech", "Tidak ada ucapan terdeteksi di rekaman."},
      {" no_speech ", "Tidak ada ucapan terdeteksi di rekaman."},
      {"too_short", "Tidak ada ucapan terdeteksi di rekaman."},
      {"SILENT_AUDIO", "Tidak ada ucapan terdeteksi di rekaman."},
      {"CORRUPT_FILE", "Berkas audio rusak atau tidak terbaca."},
      {"corrupt_audio", "Berkas audio rusak atau tidak terbaca."},
      {"missing_audio", "Berkas audio rusak atau tidak terbaca."},
      {"QUOTA_EXCEEDED", "Kuota bulan ini habis. Rekaman aman di komputer ini."},
      {"quota_exceeded", "Kuota bulan ini habis. Rekaman aman di komputer ini."},
      {"PROVIDER_BILLING", "Antrean pemrosesan sedang padat. Kuota tidak terpotong — coba proses ulang gratis."},
      {"provider_quota", "Antrean pemrosesan sedang padat. Kuota tidak terpotong — coba proses ulang gratis."},
      {"provider_quota_exhausted",
       "Antrean pemrosesan sedang padat. Kuota tidak terpotong — coba proses ulang gratis."},
      {"NETWORK_INTERRUPTED", "Koneksi terputus saat memproses. Coba proses ulang gratis."},
      {"network_timeout", "Koneksi terputus saat memproses. Coba proses ulang gratis."},
      {"RETRY_LIMIT_REACHED", "Batas proses ulang tercapai (maksimal 3 kali)."},
      {"No_Speech", "Notulen gagal dibuat. Rekaman aman."},
      {"quota_Exceeded", "Notulen gagal dibuat. Rekaman aman."},
      {"", "Notulen gagal dibuat. Rekaman aman."},
      {std::nullopt, "Notulen gagal dibuat. Rekaman aman."},
  };
  for (const auto& c : cases) EXPECT_EQ(processing_error_text(c.code), c.text) << c.code.value_or("(none)");
}

// Follows one item through a sequence of server answers, so each block starts from the state the
// previous one left. The second item has the same meeting id and must stay as it was to the end.
TEST_F(Queue, ProcessingStatusMapping) {
  UploadQueue q = with({item("rec-1", StatusUnggah::memproses), item("rec-2", StatusUnggah::memproses)});
  q.items()[0].meeting_id = kMeeting;
  q.items()[1].meeting_id = kMeeting;  // the same meeting twice: only the first is touched

  auto running = q.apply_processing_status(kMeeting, "transcribing", "transcribing", 30, std::nullopt, 0, 3, kNow + 1);
  ASSERT_OK(running.saved);
  EXPECT_EQ(running.ready_title, std::nullopt);
  EXPECT_EQ(q.items()[0].status, StatusUnggah::memproses);
  EXPECT_EQ(q.items()[0].processing_stage, "transcribing");
  EXPECT_EQ(q.items()[0].processing_progress, 30);
  EXPECT_EQ(q.items()[1].processing_stage, std::nullopt);

  auto failed = q.apply_processing_status(kMeeting, "failed", "summarizing", 70, " no_speech ", 1, 3, kNow + 2);
  ASSERT_OK(failed.saved);
  EXPECT_EQ(failed.ready_title, std::nullopt);
  EXPECT_EQ(q.items()[0].status, StatusUnggah::gagal_proses);
  // The code is stored exactly as received, spaces included; trimming happens only when the
  // message is looked up.
  EXPECT_EQ(q.items()[0].error_code, " no_speech ");
  EXPECT_EQ(q.items()[0].error_message, "Tidak ada ucapan terdeteksi di rekaman.");
  EXPECT_EQ(q.items()[0].retry_count, 1u);

  // Still polling while failed: a plain status keeps the error fields.
  ASSERT_OK(q.apply_processing_status(kMeeting, "queued", "queued", std::nullopt, std::nullopt, 1, 5, kNow + 3).saved);
  // An ordinary status brings a failed item back to processing, and the retry limit follows the
  // latest answer, here 5 in place of 3.
  EXPECT_EQ(q.items()[0].status, StatusUnggah::memproses);
  EXPECT_EQ(q.items()[0].error_code, " no_speech ");
  EXPECT_EQ(q.items()[0].max_retries, 5u);

  ASSERT_OK(q.apply_processing_status(kMeeting, "error", std::nullopt, std::nullopt, "No_Speech", 2, 3, kNow + 4).saved);
  EXPECT_EQ(q.items()[0].error_message, "Notulen gagal dibuat. Rekaman aman.");

  // Meeting ids match whatever their letter case.
  auto done = q.apply_processing_status(kMeetingUpper, "completed", "done", 90, std::nullopt, 2, 3, kNow + 5);
  ASSERT_OK(done.saved);
  // The title is handed out on the change to finished, which is what a caller needs to announce
  // the minutes once.
  EXPECT_EQ(done.ready_title, "Rapat rec-1");
  EXPECT_EQ(q.items()[0].status, StatusUnggah::selesai);
  // The answer said 90; completion sets 100 regardless.
  EXPECT_EQ(q.items()[0].processing_progress, 100);
  EXPECT_EQ(q.items()[0].error_code, std::nullopt);
  EXPECT_EQ(q.items()[0].error_message, std::nullopt);
  EXPECT_EQ(q.items()[0].diperbarui_ms, kNow + 5);
  auto again = q.apply_processing_status(kMeeting, "completed", "done", 100, std::nullopt, 2, 3, kNow + 6);
  ASSERT_OK(again.saved);
  EXPECT_EQ(again.ready_title, std::nullopt) << "the title only the first time";
  EXPECT_EQ(q.items()[1].status, StatusUnggah::memproses);
  EXPECT_EQ(load().items()[0].status, StatusUnggah::selesai);

  // No item has this meeting id, so even a completed status yields no title and no error.
  auto unknown = q.apply_processing_status("11111111-2222-4333-8444-555555555555", "completed", std::nullopt,
                                           std::nullopt, std::nullopt, 0, 3, kNow);
  ASSERT_OK(unknown.saved);
  EXPECT_EQ(unknown.ready_title, std::nullopt);
}

// The outcome carries the save result and the title separately, because the change is made in
// memory whether or not it reaches the disk. A caller that stopped at the save error would lose
// the announcement, as the next completed status gives no title.
TEST_F(Queue, ProcessingStatusSaveFailureKeepsTheChangeInMemory) {
  UploadQueue q = with({item("rec-1", StatusUnggah::memproses)});
  q.items()[0].meeting_id = kMeeting;
  // Never healed, so both status changes below meet a failing save.
  files.break_op(FsOp::rename);
  EXPECT_FALSE(q.apply_processing_status(kMeeting, "failed", std::nullopt, std::nullopt, "CORRUPT_FILE", 0, 3, kNow)
                   .saved.ok());
  EXPECT_EQ(q.items()[0].status, StatusUnggah::gagal_proses);
  // Minutes that became ready are still announced when the save fails.
  auto done = q.apply_processing_status(kMeeting, "completed", std::nullopt, std::nullopt, std::nullopt, 0, 3, kNow);
  EXPECT_FALSE(done.saved.ok());
  EXPECT_EQ(done.ready_title, "Rapat rec-1");
  EXPECT_EQ(q.items()[0].status, StatusUnggah::selesai);
}

// Owners are compared exactly, so USR_1 is not usr_1, and an item without an owner appears in no
// user's list. With no user, or one who has no items, the payload is an empty JSON array, not
// null.
TEST_F(Queue, UserItemsAndTheUploadChangedPayload) {
  UploadQueue q = with({item("rec-1", StatusUnggah::menunggu_unggah, "usr_1"),
                        item("rec-2", StatusUnggah::selesai, "usr_2"), item("rec-3", StatusUnggah::memproses, "usr_1"),
                        item("rec-4", StatusUnggah::menunggu_unggah, std::nullopt)});
  // The list is wrapped in a second queue only so that ids() can read it; nothing is saved.
  EXPECT_EQ(ids(UploadQueue(files, queue_file(), q.user_queue_items("usr_1"))),
            (std::vector<std::string>{"rec-1", "rec-3"}));
  EXPECT_TRUE(q.user_queue_items("USR_1").empty());
  EXPECT_EQ(upload_changed_payload(q, std::nullopt), "[]");
  EXPECT_EQ(upload_changed_payload(q, "usr_3"), "[]");

  Guarded<UploadQueue> guarded(files, queue_file(), std::vector<AntreanUnggahItem>{golden_item()});
  RecordingEventSink events;
  // Sent once for the owner and once for nobody: both calls emit an event, and the second carries
  // an empty array.
  emit_upload_changed(events, guarded, "usr_42");
  emit_upload_changed(events, guarded, std::nullopt);
  ASSERT_EQ(events.sent().size(), 2u);
  EXPECT_EQ(events.sent()[0].label, "");
  EXPECT_EQ(events.payloads("upload:changed"), (std::vector<std::string>{std::string("[") + kGoldenCompact + "]", "[]"}));
}

// New items enter at the front, so the oldest waiting one is the last match: rec-3 for usr_1, not
// rec-1. Items of other users are skipped even when they are older, as rec-4 is here.
TEST_F(Queue, WorkerSelectionsAreTheUsersOwn) {
  UploadQueue q = with({item("rec-1", StatusUnggah::menunggu_unggah, "usr_1"),
                        item("rec-2", StatusUnggah::memproses, "usr_1"),
                        item("rec-3", StatusUnggah::menunggu_unggah, "usr_1"),
                        item("rec-4", StatusUnggah::menunggu_unggah, "usr_2"),
                        item("rec-5", StatusUnggah::memproses, "usr_1")});
  // Only rec-2 gets a meeting id; rec-5 is processing too but stays without one, which is the
  // difference the last check relies on.
  q.items()[1].meeting_id = kMeeting;
  EXPECT_EQ(q.oldest_waiting_item("usr_1")->rec_id, "rec-3");
  EXPECT_EQ(q.oldest_waiting_item("usr_2")->rec_id, "rec-4");
  EXPECT_EQ(q.oldest_waiting_item("usr_3"), std::nullopt);
  const auto following = q.processing_items("usr_1");
  ASSERT_EQ(following.size(), 1u) << "an item without a meeting id has nothing to poll";
  EXPECT_EQ(following[0].rec_id, "rec-2");
}

// The last pair guards against a prefix match: abc must not equal abcd.
TEST(MeetingIds, CompareWithoutLetterCase) {
  EXPECT_TRUE(same_meeting_id(kMeeting, kMeetingUpper));
  EXPECT_FALSE(same_meeting_id(kMeeting, kSession));
  EXPECT_FALSE(same_meeting_id("abc", "abcd"));
}

}  // namespace
}  // namespace talvoro
