/*
 * Runs the recordings index against real temporary folders through a file system that can be told
 * to fail and that counts its calls. Tests build entries in memory, put small audio and draft
 * files beside them, call one operation, and then compare memory with what a new load reads from
 * disk. The call counts show when nothing was saved. Times are fixed numbers passed in, except for
 * the retention task, which runs on the test runtime's clock. The later tests add an upload queue
 * in the same folder and follow recordings into it.
 */
#include "core/src/recordings/rekaman_lokal.h"

#include <gtest/gtest.h>

#include "core/src/audio/encoder.h"
#include "core/src/recordings/unggah.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using testing_support::FaultyFileSystem;
using testing_support::FsOp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::TestRuntime;
using testing_support::write_text;

constexpr std::int64_t kNow = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
// Shaped like a UUID, which the repair asks of a meeting id before it counts as a backend meeting.
constexpr const char* kMeeting = "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

// The size of 4 matches the "OggS" that the tests write as audio, so the repair finds nothing to
// refresh. The duration fits the times: started 3600 s and stopped 60 s before kNow gives 3540. A
// recording still running has no stop time.
EntriRekaman entry(const std::string& id, StatusRekaman status = StatusRekaman::selesai) {
  EntriRekaman e;
  e.id = id;
  e.berkas = id + ".ogg";
  e.judul = "Rapat " + id;
  e.status = status;
  e.mulai_ms = kNow - 3'600'000;
  if (status != StatusRekaman::merekam) e.selesai_ms = kNow - 60'000;
  e.durasi_detik = 3540;
  e.ukuran_byte = 4;
  e.berkas_ada = true;
  return e;
}

// Written out by hand rather than built by the code, so that key order, indent, the nulls and the
// missing final newline are all checked against something independent.
constexpr const char* kGoldenIndex = R"({
  "versi": 1,
  "entri": [
    {
      "id": "rec-1767225600-0123456789ab",
      "berkas": "rec-1767225600-0123456789ab.ogg",
      "judul": "Sinkronisasi mingguan",
      "aplikasi_id": "zoom",
      "platform": "Zoom",
      "peserta_sumber": "suara_pc",
      "mulai_ms": 1767225600000,
      "selesai_ms": null,
      "durasi_detik": 0,
      "ukuran_byte": 0,
      "status": "merekam",
      "terunggah_ms": null,
      "berkas_ada": true,
      "owner_user_id": "usr_42",
      "meeting_id": "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
      "live_session_id": null
    }
  ]
})";

// The fields not set here keep their defaults, which are the nulls and zeros of the golden text.
EntriRekaman golden_entry() {
  EntriRekaman e;
  e.id = "rec-1767225600-0123456789ab";
  e.berkas = "rec-1767225600-0123456789ab.ogg";
  e.judul = "Sinkronisasi mingguan";
  e.aplikasi_id = "zoom";
  e.platform = "Zoom";
  e.peserta_sumber = PesertaSumber::suara_pc;
  e.mulai_ms = kNow;
  e.status = StatusRekaman::merekam;
  e.berkas_ada = true;
  e.owner_user_id = "usr_42";
  e.meeting_id = kMeeting;
  return e;
}

// What a recording cut off before its first second leaves: the OpusHead and
// OpusTags pages, and the packets that waited for their page lost.
std::string headers_only_recording(FileSystem& files, const fs::path& scratch) {
  {
    auto out = files.open_output(scratch);
    EXPECT_TRUE(out.ok());
    // The encoder takes over the output file, and the end of this block destroys both before the
    // bytes are read back.
    auto enc = audio::OggOpusEncoder::create(std::move(*out));
    EXPECT_TRUE(enc.ok());
    const std::vector<std::int16_t> half_a_second(8000, 1000);
    EXPECT_TRUE((*enc)->push_channels(half_a_second, half_a_second).ok());
  }
  // A failed read gives an empty string. That would pass for an empty recording, so the table test
  // first asserts that there are bytes.
  std::string bytes = read_text(scratch).value_or("");
  fs::remove(scratch);
  return bytes;
}

// `with` starts from entries in memory and `load` from the file, as a new start of the program
// would. Using both in one test shows what reached the disk.
class Index : public ::testing::Test {
 protected:
  fs::path ogg(const std::string& id) const { return folder / (id + ".ogg"); }
  fs::path index_file() const { return folder / "index.json"; }
  RecordingsIndex load() {
    auto loaded = load_recordings_index(files, folder);
    EXPECT_TRUE(loaded.ok());
    return std::move(loaded).value();
  }
  // Makes the folder but writes no index.json, so a file found there later comes from a save in
  // the test.
  RecordingsIndex with(std::vector<EntriRekaman> entries) {
    EXPECT_TRUE(files.create_dirs(folder).ok());
    return RecordingsIndex(files, folder, std::move(entries));
  }

  TempDir dir;
  // Two levels that do not exist yet, so a load has to create the parent too. It is built from
  // `dir` and must stay declared after it.
  fs::path folder = dir / "data" / "recordings";
  // Operations broken here fail until they are healed. The counters run for the whole test, so
  // later checks compare with a number taken before.
  FaultyFileSystem files;
};

TEST_F(Index, GoldenFileAndCompactEntry) {
  RecordingsIndex index = with({golden_entry()});
  ASSERT_OK(index.save());
  // Compares bytes, not parsed JSON, to pin the format on disk.
  EXPECT_EQ(read_text(index_file()), kGoldenIndex);
  EXPECT_EQ(serialize_entri_rekaman(golden_entry()),
            R"({"id":"rec-1767225600-0123456789ab","berkas":"rec-1767225600-0123456789ab.ogg",)"
            R"("judul":"Sinkronisasi mingguan","aplikasi_id":"zoom","platform":"Zoom",)"
            R"("peserta_sumber":"suara_pc","mulai_ms":1767225600000,"selesai_ms":null,"durasi_detik":0,)"
            R"("ukuran_byte":0,"status":"merekam","terunggah_ms":null,"berkas_ada":true,)"
            R"("owner_user_id":"usr_42","meeting_id":"3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
            R"("live_session_id":null})");
  RecordingsIndex back = load();
  // Every field has to survive the round trip, since the comparison covers the whole struct.
  EXPECT_EQ(back.entries(), std::vector<EntriRekaman>{golden_entry()});
}

TEST_F(Index, AbsentFileIsAnEmptyIndexInANewFolder) {
  RecordingsIndex index = load();
  EXPECT_TRUE(index.entries().empty());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(index.damaged_file_pending());
}

TEST_F(Index, FolderThatCannotBeMadeIsTheLoadsError) {
  // No folder means no place for an index, so this is an error and not an empty list.
  files.break_op(FsOp::create_dirs);
  EXPECT_FALSE(load_recordings_index(files, folder).ok());
}

TEST_F(Index, DamagedFileLoadsEmpty) {
  // The text must contain `from`: a miss would make std::string::replace throw instead of giving
  // an undamaged case.
  const auto replace = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string good = kGoldenIndex;
  // Each row spoils one thing in a good file. A duration of -1 is a valid JSON number but not an
  // unsigned one, and a null is refused where the text is required.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"versi\": 1, \"entri\": ["},
      {"entry without berkas_ada", replace(good, "\"berkas_ada\": true,", "")},
      {"unknown status", replace(good, "\"merekam\"", "\"direkam\"")},
      {"wrong type", replace(good, "\"durasi_detik\": 0", "\"durasi_detik\": -1")},
      {"required text is null", replace(good, "\"judul\": \"Sinkronisasi mingguan\"", "\"judul\": null")},
      {"optional of the wrong type", replace(good, "\"aplikasi_id\": \"zoom\"", "\"aplikasi_id\": 7")},
      {"unknown participants' source", replace(good, "\"suara_pc\"", "\"aplikasi_rapat\"")},
      {"no versi", replace(good, "\"versi\": 1,", "")},
      {"trailing text", good + " x"},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"not UTF-8", replace(good, "mingguan", "minggu\xFF")},
  };
  for (const auto& c : cases) {
    write_text(index_file(), c.text);
    RecordingsIndex index = load();
    EXPECT_TRUE(index.entries().empty()) << c.name;
    // The flag is what separates a damaged file from an absent one, as both give an empty list.
    EXPECT_TRUE(index.damaged_file_pending()) << c.name;
    EXPECT_EQ(read_text(index_file()), c.text) << "the load never rewrites: " << c.name;
  }
  // Unknown keys are ignored, trailing white space is fine.
  write_text(index_file(), replace(good, "\"versi\": 1,", "\"versi\": 1, \"baru\": [1],") + "\n\n");
  // A key from a newer program must not cost the user the list.
  EXPECT_EQ(load().entries().size(), 1u);
}

TEST_F(Index, DamagedFileIsSetAsideBeforeTheNextSave) {
  write_text(index_file(), "{\"versi\": 1, \"entri\": [ torn");
  RecordingsIndex index = load();
  index.entries().push_back(entry("rec-1"));
  // This save renames the torn file first and then writes the new list under the freed name.
  ASSERT_OK(index.save());
  EXPECT_EQ(read_text(folder / "index.json.rusak"), "{\"versi\": 1, \"entri\": [ torn");
  EXPECT_EQ(load().entries().size(), 1u);
  // Set aside once: later saves simply replace index.json.
  ASSERT_OK(index.save());
  EXPECT_FALSE(read_text(folder / "index.json.rusak.2").has_value());

  // A second damage later keeps the first copy.
  write_text(index_file(), "kedua");
  // Only a load sets the flag, so the second damage has to be loaded before a save can set it
  // aside.
  RecordingsIndex again = load();
  ASSERT_OK(again.save());
  EXPECT_EQ(read_text(folder / "index.json.rusak"), "{\"versi\": 1, \"entri\": [ torn");
  EXPECT_EQ(read_text(folder / "index.json.rusak.2"), "kedua");
}

TEST_F(Index, SetAsideThatFailsKeepsTheDamagedFileAndFailsTheSave) {
  write_text(index_file(), "rusak");
  RecordingsIndex index = load();
  // Setting aside and the atomic save both end in a rename. Here the first one fails, so the save
  // stops before it writes anything.
  files.break_op(FsOp::rename);
  EXPECT_FALSE(index.save().ok());
  EXPECT_EQ(read_text(index_file()), "rusak");
  files.heal(FsOp::rename);
  // The flag outlived the failure, so this save still makes the copy.
  ASSERT_OK(index.save());
  EXPECT_EQ(read_text(folder / "index.json.rusak"), "rusak");
}

TEST_F(Index, EntriesWithBadIdsOrFileNamesAreDroppedAtLoad) {
  EntriRekaman spaced = entry("rec 1");
  // 65 characters is one over the limit; the 64-character id below is the longest accepted.
  EntriRekaman long_id = entry(std::string(65, 'a'));
  EntriRekaman other_file = entry("rec-3");
  other_file.berkas = "rec-4.ogg";
  // The id is good here, but `berkas` would lead out of the folder; the exact match with the id's
  // own file name drops it.
  EntriRekaman traversal = entry("rec-5");
  traversal.berkas = "../rec-5.ogg";
  RecordingsIndex index =
      with({entry("rec-1"), spaced, long_id, other_file, entry("rec-2"), traversal, entry(std::string(64, 'b'))});
  // A save does not filter, so the bad entries really reach the file and the load has to drop
  // them.
  ASSERT_OK(index.save());
  std::vector<std::string> ids;
  const RecordingsIndex loaded = load();
  for (const auto& e : loaded.entries()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"rec-1", "rec-2", std::string(64, 'b')}));
}

TEST_F(Index, FailedSaveReturnsTheErrorAndLeavesTheFileByteIdentical) {
  RecordingsIndex index = with({entry("rec-1")});
  ASSERT_OK(index.save());
  const auto before = read_text(index_file());
  index.entries().push_back(entry("rec-2"));
  // These are the steps of an atomic save that can fail: making the folder, writing the temporary
  // file and renaming it over the old one.
  for (FsOp op : {FsOp::create_dirs, FsOp::write, FsOp::rename}) {
    files.break_op(op);
    EXPECT_FALSE(index.save().ok());
    EXPECT_FALSE(index.set_recording_links("rec-1", "u", std::nullopt, std::nullopt).ok());
    // The entry leaves memory although the save fails.
    EXPECT_FALSE(index.remove_recording("rec-2").ok());
    EXPECT_EQ(read_text(index_file()), before);
    files.heal(op);
    // Puts back what the failed removal took out. Without it the next round would find no "rec-2",
    // save nothing and return success.
    index.entries().push_back(entry("rec-2"));
  }
}

TEST_F(Index, RecordingFilePathChecksTheId) {
  RecordingsIndex index = with({});
  auto good = index.recording_file_path("rec-1767225600-0123456789ab");
  ASSERT_OK(good);
  EXPECT_EQ(*good, folder / "rec-1767225600-0123456789ab.ogg");
  // A dot is refused as well as a slash, so the one dot in the file name is that of the extension.
  for (const char* bad : {"", "../x", "a.b", "a b", "a/b"}) {
    auto path = index.recording_file_path(bad);
    ASSERT_FALSE(path.ok()) << bad;
    EXPECT_EQ(path.error().message, "id rekaman tidak valid");
  }
}

TEST_F(Index, LinksOfAnUnknownIdSaveNothing) {
  // Two entries share the id to show that the links go to the first alone.
  RecordingsIndex index = with({entry("rec-1"), entry("rec-1")});
  ASSERT_OK(index.set_recording_links("rec-9", "u", kMeeting, std::nullopt));
  // `with` writes no file, so the count is still zero when nothing was saved.
  EXPECT_EQ(files.calls(FsOp::write), 0);
  ASSERT_OK(index.set_recording_links("rec-1", "usr_1", kMeeting, std::nullopt));
  EXPECT_EQ(index.entries()[0].owner_user_id, "usr_1");
  EXPECT_EQ(index.entries()[0].meeting_id, kMeeting);
  EXPECT_EQ(index.entries()[1].owner_user_id, std::nullopt) << "only the first match";
  EXPECT_EQ(load().entries()[0].owner_user_id, "usr_1");
}

TEST_F(Index, RemoveRecordingRemovesEveryEntryOfTheIdAndItsAudio) {
  // The id occurs twice with another between, so stopping at the first match would leave one
  // behind.
  RecordingsIndex index = with({entry("rec-1"), entry("rec-2"), entry("rec-1")});
  write_text(ogg("rec-1"), "OggS");
  ASSERT_OK(index.remove_recording("rec-1"));
  ASSERT_EQ(index.entries().size(), 1u);
  EXPECT_EQ(index.entries()[0].id, "rec-2");
  EXPECT_FALSE(read_text(ogg("rec-1")).has_value());
  EXPECT_EQ(load().entries().size(), 1u);
  // Taken before the second call, because the first one did save.
  const int writes = files.calls(FsOp::write);
  ASSERT_OK(index.remove_recording("rec-1"));
  EXPECT_EQ(files.calls(FsOp::write), writes) << "nothing removed, nothing saved";
}

// The entries differ in one condition each: age on either side of the limit, status, a missing
// stamp, and stamps at both ends of the int64 range, where a plain subtraction would overflow.
TEST_F(Index, RetentionBoundaryIsStrictlyMoreThanSevenDays) {
  EntriRekaman exact = entry("rec-exact", StatusRekaman::terunggah);
  exact.terunggah_ms = kNow - kRetentionMs;
  EntriRekaman older = entry("rec-older", StatusRekaman::terunggah);
  older.terunggah_ms = kNow - kRetentionMs - 1;
  EntriRekaman waiting = entry("rec-wait", StatusRekaman::menunggu_unggah);
  // Seventy days old, but its audio is not uploaded yet, so age does not matter.
  waiting.terunggah_ms = kNow - 10 * kRetentionMs;
  EntriRekaman unstamped = entry("rec-nostamp", StatusRekaman::terunggah);
  EntriRekaman future = entry("rec-future", StatusRekaman::terunggah);
  future.terunggah_ms = std::numeric_limits<std::int64_t>::max();
  EntriRekaman ancient = entry("rec-ancient", StatusRekaman::terunggah);
  ancient.terunggah_ms = std::numeric_limits<std::int64_t>::min();
  RecordingsIndex index = with({exact, older, waiting, unstamped, future, ancient});
  for (const auto& e : index.entries()) {
    write_text(ogg(e.id), "OggS");
    write_text(folder / (e.id + ".jsonl"), "{}\n");
  }

  auto purged = index.purge_old_recordings(kNow);
  ASSERT_OK(purged);
  // "rec-older" and "rec-ancient"; the other four each fail a condition.
  EXPECT_EQ(*purged, 2u);
  // Both files have to be gone: a draft left without its audio counts as a failure.
  const auto gone = [&](const std::string& id) {
    return !read_text(ogg(id)).has_value() && !read_text(folder / (id + ".jsonl")).has_value();
  };
  EXPECT_FALSE(gone("rec-exact"));
  EXPECT_TRUE(gone("rec-older"));
  EXPECT_TRUE(gone("rec-ancient"));
  EXPECT_FALSE(gone("rec-wait"));
  EXPECT_FALSE(gone("rec-nostamp"));
  EXPECT_FALSE(gone("rec-future"));
  ASSERT_EQ(index.entries().size(), 6u) << "retention keeps the entries";
  EXPECT_FALSE(index.entries()[1].berkas_ada);
  EXPECT_EQ(index.entries()[1].ukuran_byte, 0u);
  EXPECT_EQ(index.entries()[1].status, StatusRekaman::terunggah);
  // Read back from disk, to show that the purge saved the flag and did not just set it in memory.
  EXPECT_FALSE(load().entries()[1].berkas_ada);

  // One millisecond later the exact one goes too; nothing left: no save.
  ASSERT_EQ(*index.purge_old_recordings(kNow + 1), 1u);
  const int writes = files.calls(FsOp::write);
  ASSERT_EQ(*index.purge_old_recordings(kNow + 1), 0u);
  EXPECT_EQ(files.calls(FsOp::write), writes);
}

TEST_F(Index, RetentionSaveFailureIsItsResult) {
  EntriRekaman old = entry("rec-old", StatusRekaman::terunggah);
  old.terunggah_ms = kNow - kRetentionMs - 1;
  RecordingsIndex index = with({old});
  files.break_op(FsOp::rename);
  EXPECT_FALSE(index.purge_old_recordings(kNow).ok());
  // The audio is already deleted at this point, so going back to the old entry would claim a file
  // that is gone.
  EXPECT_FALSE(index.entries()[0].berkas_ada) << "the in-memory state is kept";
}

TEST_F(Index, StartUpRepairTable) {
  const std::string headers_only = headers_only_recording(files, dir / "scratch.ogg");
  ASSERT_FALSE(headers_only.empty());
  // The "after" columns matter only where `kept` is true. Sizes are those of the text written:
  // "OggS-data" is 9 bytes and "OggS-12345" is 10, while a missing or empty file leaves the 4 from
  // `entry`.
  const struct {
    const char* name;
    StatusRekaman status;
    std::optional<std::string> audio;  // nullopt: no file
    bool berkas_ada_before;
    std::optional<std::int64_t> selesai_before;
    bool kept;
    StatusRekaman status_after;
    bool berkas_ada_after;
    std::uint64_t size_after;
    std::optional<std::int64_t> selesai_after;
  } cases[] = {
      {"recording, audio with data", StatusRekaman::merekam, "OggS-data", true, std::nullopt, true,
       StatusRekaman::selesai, true, 9, kNow},
      {"recording, stop time already set", StatusRekaman::merekam, "OggS", true, kNow - 5, true,
       StatusRekaman::selesai, true, 4, kNow - 5},
      {"recording, empty audio", StatusRekaman::merekam, "", true, std::nullopt, false, {}, false, 0, {}},
      {"recording, only header pages, no meeting", StatusRekaman::merekam, headers_only, true, std::nullopt, false, {},
       false, 0, {}},
      {"finished, header pages alone: only an interrupted one is judged", StatusRekaman::selesai, headers_only, true,
       kNow - 60'000, true, StatusRekaman::selesai, true, headers_only.size(), kNow - 60'000},
      {"recording, audio missing", StatusRekaman::merekam, std::nullopt, true, std::nullopt, false, {}, false, 0, {}},
      {"finished, audio missing", StatusRekaman::selesai, std::nullopt, true, kNow - 60'000, true,
       StatusRekaman::selesai, false, 4, kNow - 60'000},
      {"finished, empty audio keeps its size", StatusRekaman::selesai, "", true, kNow - 60'000, true,
       StatusRekaman::selesai, false, 4, kNow - 60'000},
      {"waiting, audio back again", StatusRekaman::menunggu_unggah, "OggS-12345", false, kNow - 60'000, true,
       StatusRekaman::menunggu_unggah, true, 10, kNow - 60'000},
      {"uploaded, audio deleted", StatusRekaman::terunggah, std::nullopt, false, kNow - 60'000, true,
       StatusRekaman::terunggah, false, 4, kNow - 60'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so an index.json found at the end was saved by that case.
    TempDir case_dir;
    const fs::path f = case_dir / "recordings";
    ASSERT_OK(files.create_dirs(f));
    EntriRekaman e = entry("rec-1", c.status);
    e.berkas_ada = c.berkas_ada_before;
    e.selesai_ms = c.selesai_before;
    if (c.audio) write_text(f / "rec-1.ogg", *c.audio);
    write_text(f / "rec-1.jsonl", "{\"t\":\"live_nyala\",\"ms\":0}\n");
    // "rec-0" needs no repair. It shows that its neighbour's removal leaves it alone and that the
    // order is kept.
    Guarded<RecordingsIndex> index(files, f, std::vector<EntriRekaman>{entry("rec-0"), e});
    write_text(f / "rec-0.ogg", "OggS");
    reconcile_index_at_start(index, kNow);

    auto idx = index.lock();
    // Two entries when the case keeps its recording, otherwise only "rec-0".
    ASSERT_EQ(idx->entries().size(), c.kept ? 2u : 1u);
    EXPECT_EQ(idx->entries()[0].id, "rec-0");
    EXPECT_EQ(fs::exists(f / "rec-1.jsonl"), c.kept) << "a draft goes with its recording, and only with it";
    if (!c.kept) {
      EXPECT_FALSE(fs::exists(f / "rec-1.ogg")) << "the empty file is deleted";
    } else {
      const EntriRekaman& after = idx->entries()[1];
      EXPECT_EQ(after.status, c.status_after);
      EXPECT_EQ(after.berkas_ada, c.berkas_ada_after);
      EXPECT_EQ(after.ukuran_byte, c.size_after);
      EXPECT_EQ(after.selesai_ms, c.selesai_after);
      // No duration can be read from these short texts, so the repair leaves the stored 3540.
      EXPECT_EQ(after.durasi_detik, 3540u);
    }
    // `e` is still the entry as it was before the repair, so any changed field counts, not just
    // the ones checked above.
    const bool changed = !c.kept || idx->entries()[1] != e;
    EXPECT_EQ(fs::exists(f / "index.json"), changed) << "saved exactly when something changed";
    if (changed) {
      auto on_disk = load_recordings_index(files, f);
      ASSERT_OK(on_disk);
      // The saved file must match memory, including a removal.
      EXPECT_EQ(on_disk->entries(), idx->entries());
    }
  }
}

TEST_F(Index, AnInterruptedRecordingWithOnlyHeaderPagesGoesWithItsDraftUnlessItHasABackendMeeting) {
  const std::string headers_only = headers_only_recording(files, dir / "scratch.ogg");
  EntriRekaman offline = entry("rec-offline", StatusRekaman::merekam);
  EntriRekaman online = entry("rec-online", StatusRekaman::merekam);
  online.meeting_id = kMeeting;
  EntriRekaman odd_meeting = entry("rec-odd", StatusRekaman::merekam);
  // Set but not UUID-shaped, so the repair treats it like no meeting at all.
  odd_meeting.meeting_id = "abc";  // no backend meeting the upload could use
  Guarded<RecordingsIndex> index(with({offline, online, odd_meeting}));
  for (const auto& e : {offline, online, odd_meeting}) {
    // All three get the same bytes, so the meeting id alone decides the outcome.
    write_text(ogg(e.id), headers_only);
    write_text(folder / (e.id + ".jsonl"), "{\"t\":\"live_nyala\",\"ms\":0}\n");
  }

  reconcile_index_at_start(index, kNow);

  for (const char* gone : {"rec-offline", "rec-odd"}) {
    SCOPED_TRACE(gone);
    EXPECT_FALSE(fs::exists(ogg(gone)));
    EXPECT_FALSE(fs::exists(folder / (std::string(gone) + ".jsonl"))) << "no draft is left without its recording";
  }
  auto idx = index.lock();
  ASSERT_EQ(idx->entries().size(), 1u);
  const EntriRekaman& kept = idx->entries()[0];
  EXPECT_EQ(kept.id, "rec-online") << "the meeting the start made gets its recording";
  // From here on it is an ordinary finished recording, which the requeue step would pick up.
  EXPECT_EQ(kept.status, StatusRekaman::selesai);
  EXPECT_TRUE(kept.berkas_ada);
  // Down from the 3540 that `entry` set: the header pages hold no playing time.
  EXPECT_EQ(kept.durasi_detik, 0u);
  EXPECT_TRUE(fs::exists(folder / "rec-online.jsonl"));
  auto on_disk = load_recordings_index(files, folder);
  ASSERT_OK(on_disk);
  EXPECT_EQ(on_disk->entries(), idx->entries());
}

TEST_F(Index, StartUpRepairWithNothingToChangeSavesNothing) {
  Guarded<RecordingsIndex> index(with({entry("rec-1")}));
  // Four bytes, the size the entry already has, so no field differs and no save is due.
  write_text(ogg("rec-1"), "OggS");
  reconcile_index_at_start(index, kNow);
  EXPECT_EQ(files.calls(FsOp::write), 0);
}

TEST_F(Index, StartUpRepairIgnoresASaveFailureAndStillPurges) {
  EntriRekaman old = entry("rec-old", StatusRekaman::terunggah);
  // One millisecond past the limit, so the purge at the end of the repair has work to do.
  old.terunggah_ms = kNow - kRetentionMs - 1;
  old.berkas_ada = true;
  Guarded<RecordingsIndex> index(with({entry("rec-1", StatusRekaman::merekam), old}));
  write_text(ogg("rec-1"), "OggS");
  write_text(ogg("rec-old"), "OggS");
  // Breaks both saves, the repair's own and the purge's; the changes must still be made in memory
  // and on the audio files.
  files.break_op(FsOp::write);
  reconcile_index_at_start(index, kNow);
  auto idx = index.lock();
  EXPECT_EQ(idx->entries()[0].status, StatusRekaman::selesai);
  EXPECT_FALSE(idx->entries()[1].berkas_ada);
  EXPECT_FALSE(fs::exists(ogg("rec-old")));
}

// Adds an empty queue that shares the file system and folder. The base class is built first, so
// both are ready when the queue takes them.
class Reconcile : public Index {
 protected:
  Guarded<UploadQueue> queue{files, folder / "upload-queue.json"};
};

TEST_F(Reconcile, FinishedRecordingsWithoutAnItemAreQueuedAtTheFront) {
  // Starts as still recording, so it can be queued only if the repair runs before the queue is
  // filled.
  EntriRekaman interrupted = entry("rec-a", StatusRekaman::merekam);
  interrupted.owner_user_id = "usr_1";
  interrupted.meeting_id = kMeeting;
  interrupted.live_session_id = "not-a-uuid";
  EntriRekaman waiting = entry("rec-b", StatusRekaman::menunggu_unggah);
  EntriRekaman queued = entry("rec-c");
  EntriRekaman uploaded = entry("rec-d", StatusRekaman::terunggah);
  // Gets no audio file below. The repair clears its berkas_ada, and the requeue then skips it.
  EntriRekaman no_audio = entry("rec-e");
  Guarded<RecordingsIndex> index(with({interrupted, waiting, queued, uploaded, no_audio}));
  for (const char* id : {"rec-a", "rec-b", "rec-c", "rec-d"}) write_text(ogg(id), "OggS");
  // Its time and status differ from those of a new item, so a replacement would show.
  AntreanUnggahItem existing = upload_item_at_start(queued, kNow - 1);
  existing.status = StatusUnggah::gagal_unggah;
  queue.lock()->queue_push_front(existing);

  reconcile_recordings_at_start(index, queue, kNow);

  auto q = queue.lock();
  std::vector<std::string> order;
  for (const auto& i : q->items()) order.push_back(i.rec_id);
  // "rec-a" goes to the front first and "rec-b" then goes before it; "rec-c" was there already and
  // moves back.
  EXPECT_EQ(order, (std::vector<std::string>{"rec-b", "rec-a", "rec-c"}));
  const AntreanUnggahItem& a = q->items()[1];
  EXPECT_EQ(a.owner_user_id, "usr_1");
  EXPECT_EQ(a.meeting_id, kMeeting);
  // A live session id that is not UUID-shaped is not carried into the upload item.
  EXPECT_EQ(a.live_session_id, std::nullopt);
  EXPECT_EQ(a.status, StatusUnggah::menunggu_unggah);
  EXPECT_EQ(a.dibuat_ms, kNow) << "its stop time, set by the repair";
  EXPECT_EQ(a.diperbarui_ms, kNow);
  EXPECT_EQ(a.max_retries, 3u);
  // This one had a stop time, 60 s before kNow, and the item takes it over.
  EXPECT_EQ(q->items()[0].dibuat_ms, kNow - 60'000);
  EXPECT_EQ(q->items()[2].status, StatusUnggah::gagal_unggah) << "an existing item is left alone";

  auto saved = load_upload_queue(files, folder);
  ASSERT_OK(saved);
  // The requeue saved the queue as well, so its items survive another start.
  EXPECT_EQ(saved->items(), q->items());
}

TEST_F(Reconcile, RequeueDoesNotTrimAndIgnoresASaveFailure) {
  std::vector<EntriRekaman> entries;
  // 45 finished recordings with audio and none queued: each has to get an item, with no limit on
  // length applied here.
  for (int i = 0; i < 45; ++i) {
    entries.push_back(entry("rec-" + std::to_string(i)));
    write_text(ogg(entries.back().id), "OggS");
  }
  Guarded<RecordingsIndex> index(with(entries));
  // The queue's save fails at its rename, so no queue file appears while the items stay in memory.
  files.break_op(FsOp::rename);
  requeue_recordings_at_start(index, queue, kNow);
  EXPECT_EQ(queue.lock()->items().size(), 45u);
  EXPECT_FALSE(fs::exists(folder / "upload-queue.json"));
  files.heal(FsOp::rename);
  const int writes = files.calls(FsOp::write);
  // All 45 are found in the queue now. Nothing is added, so no save runs, even though the earlier
  // one failed.
  requeue_recordings_at_start(index, queue, kNow);
  EXPECT_EQ(files.calls(FsOp::write), writes) << "nothing added, nothing saved";
}

// Follows one task through three runs: at once, after a day with a failing save, and after another
// day.
TEST_F(Index, RetentionTaskRunsAtOnceAndThenDaily) {
  TestRuntime rt;
  const std::int64_t start = rt.time().now_epoch_ms();
  EntriRekaman first = entry("rec-1", StatusRekaman::terunggah);
  first.terunggah_ms = start - kRetentionMs - 1;
  EntriRekaman second = entry("rec-2", StatusRekaman::terunggah);
  // It passes the limit just after the first hour, well before the second run at 24 hours.
  second.terunggah_ms = start - kRetentionMs + 3'600'000;  // due one hour after the first run
  Guarded<RecordingsIndex> index(with({first, second}));
  write_text(ogg("rec-1"), "OggS");
  write_text(ogg("rec-2"), "OggS");

  // Spawning already runs the task up to its first wait, so the first purge is done when this
  // returns.
  auto task = rt.spawn(retention_task(index, rt.time()));
  EXPECT_FALSE(fs::exists(ogg("rec-1")));
  EXPECT_TRUE(fs::exists(ogg("rec-2")));
  rt.advance(std::chrono::hours(23));
  // Overdue for 22 hours, yet still there: the task wakes once a day, not when an entry comes due.
  EXPECT_TRUE(fs::exists(ogg("rec-2")));
  files.break_op(FsOp::write);  // this run's save fails; the task goes on
  rt.advance(std::chrono::hours(1));
  EXPECT_FALSE(fs::exists(ogg("rec-2")));
  // The audio went and the entry was updated in memory although the save failed.
  EXPECT_FALSE(index.lock()->entries()[1].berkas_ada);
  files.heal(FsOp::write);
  // A third run with nothing left to purge; the task has to be waiting again and not ended by the
  // earlier failure.
  rt.advance(std::chrono::hours(24));
  EXPECT_FALSE(task.finished());
  // The loop has no end of its own. It is stopped here because it refers to `index`, which is
  // destroyed before the runtime.
  task.abort();
  rt.settle();
  EXPECT_TRUE(task.finished());
}

}  // namespace
}  // namespace talvoro
