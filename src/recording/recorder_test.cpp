/*
 * Tests the path of a recording from the parsed start request to the queued upload, plus the
 * device tests and the quit around it. The fixture's make() comes before any use of the recorder;
 * a start then puts an entry in the index and opens the file, and a stop completes the entry and
 * puts an item in the upload queue. Results are read back from the index, the queue, the file on
 * disk, the events sent and the log of shell calls. Two kinds of time are in play: rt.advance
 * moves virtual time for durations, limits and retries, while capture runs on real threads, so its
 * effects are awaited with drive_until. Faults are injected through the simulated audio, the files
 * and the fake backend.
 */
#include "src/recording/recorder.h"

#include <ogg/ogg.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/src/audio/encoder.h"
#include "tests/app/recorder_fixture.h"
#include "tests/support/fake_audio_sinks.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::FsOp;
using testing_support::RecorderFixture;

TEST(StartArguments, AreCheckedBeforeAnythingElse) {
  struct Case {
    Json args;
    bool ok;
  };
  const std::string e200(400, '\0');
  std::string title200, title201;
  // Each turn appends one two-byte UTF-8 character, so title200 is 200 characters in 400 bytes. It
  // is accepted and one character more is refused, which shows that the limit counts characters,
  // not bytes.
  for (int i = 0; i < 200; ++i) title200 += "\xc3\xa9";
  title201 = title200 + "\xc3\xa9";
  // A null counts as an absent key, and an unknown key such as pid does not fail the request. An
  // appid that is given needs 1 to 64 characters; letters, digits, hyphen and underscore pass,
  // while the dot in "zoom.us" does not.
  const Case cases[] = {
      {Json::object(), true},
      {{{"appid", "zoom"}, {"title", "Rapat"}, {"live", true}}, true},
      {{{"appid", nullptr}, {"title", nullptr}, {"live", nullptr}, {"pid", 1234}}, true},
      {{{"appid", ""}}, false},
      {{{"appid", std::string(64, 'a')}}, true},
      {{{"appid", std::string(65, 'a')}}, false},
      {{{"appid", "zoom.us"}}, false},
      {{{"appid", "A-z_09"}}, true},
      {{{"title", title200}}, true},
      {{{"title", title201}}, false},
  };
  for (const auto& c : cases) {
    auto r = parse_start_request(c.args);
    EXPECT_EQ(r.ok(), c.ok) << c.args.dump();
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, AppErrorCode::invalid_input);
      EXPECT_EQ(r.error().message, "Pengaturan tidak valid.");
    }
  }
  // An explicit false must arrive as a value, not as an empty optional, so that "live off" stays
  // distinct from "live not mentioned".
  auto r = parse_start_request({{"live", false}, {"appid", "teams"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->live, std::optional<bool>(false));
  EXPECT_EQ(r->appid, std::optional<std::string>("teams"));
}

TEST(MeetingSelection, FallsBackToTheFirstMeetingAndMakesTheTitle) {
  std::vector<RecordingMeeting> list{{"m1", "zoom", "zoom", "Zoom", "k1", 11, "aplikasi"},
                                     {"m2", "meet", "meet", "Google Meet", "k2", 22, "peramban"}};
  // The wanted text may match either the app or platform name or the meeting's own id: "meet" and
  // "m2" both lead to the second entry.
  EXPECT_EQ(choose_meeting(std::string("meet"), list)->id, "m2");
  EXPECT_EQ(choose_meeting(std::string("m2"), list)->id, "m2");
  // An unknown name falls back to the first meeting here, while find_detected_meeting answers null
  // for the same input. Callers that must know whether there was a real match need the latter.
  EXPECT_EQ(choose_meeting(std::string("webex"), list)->id, "m1");
  EXPECT_EQ(find_detected_meeting(std::string("webex"), list), nullptr);
  EXPECT_EQ(choose_meeting(std::nullopt, {}), nullptr);
  // A title of blanks counts as none and is built from the meeting's display name. A title with
  // any other text is kept as typed, outer spaces included.
  EXPECT_EQ(recording_title(std::string("   "), &list[0]), "Rapat Zoom");
  EXPECT_EQ(recording_title(std::string(" Sprint "), &list[0]), " Sprint ");
  EXPECT_EQ(recording_title(std::nullopt, nullptr), "Rapat tanpa judul");
  EXPECT_TRUE(is_browser_source(&list[1]));
  // The source is "aplikasi" here, so the answer hangs on the platform alone: "Meet" is not
  // recognised and "meet" is, as the comparison heeds case.
  RecordingMeeting meet_upper{"m3", "x", "Meet", "X", {}, {}, "aplikasi"};
  EXPECT_FALSE(is_browser_source(&meet_upper));
  meet_upper.platform = "meet";
  EXPECT_TRUE(is_browser_source(&meet_upper));
  EXPECT_FALSE(is_browser_source(nullptr));
}

// The fallback flag means that the program's own audio was wanted, a pid was known and the probe
// said no. Without a pid the choice is PC sound too, but it is not reported as a fallback.
TEST(ParticipantSourceTable, FollowsTheSettingThePidAndTheProbe) {
  using S = PesertaSumber;
  struct Case {
    S setting;
    std::optional<std::uint32_t> pid;
    bool works;
    PesertaSumber src;
    bool fallback;
  } cases[] = {
      {S::aplikasi, 7, true, PesertaSumber::aplikasi, false},
      {S::aplikasi, 7, false, PesertaSumber::suara_pc, true},
      {S::aplikasi, std::nullopt, true, PesertaSumber::suara_pc, false},
      {S::suara_pc, 7, true, PesertaSumber::suara_pc, false},
  };
  for (const auto& c : cases) {
    auto r = choose_participant_source(c.setting, c.pid, c.works);
    EXPECT_EQ(r.peserta_sumber, c.src);
    EXPECT_EQ(r.jatuh_ke_suara_pc, c.fallback);
  }
}

TEST(RecordingId, IsUnixSecondsAndTwelveHexDigits) {
  // The milliseconds are cut, not rounded: 1766000123999 gives 1766000123. Each byte becomes two
  // lowercase hex digits with its leading zero kept, so 0x00 and 0x0f give "000f".
  const std::uint8_t b[6] = {0x00, 0x0f, 0xa0, 0xff, 0x12, 0x9c};
  EXPECT_EQ(make_recording_id(1'766'000'123'999, b), "rec-1766000123-000fa0ff129c");
}

TEST(RecordingStateJson, IdleRecordIsExact) {
  // The text is compared whole, so the order of the keys is fixed too, and empty fields must be
  // written as null instead of being left out.
  EXPECT_EQ(serialize_recording_state(idle_recording_state()),
            R"({"status":"idle","id":null,"judul":null,"aplikasi_id":null,"platform":null,)"
            R"("peserta_sumber":"aplikasi","jatuh_ke_suara_pc":false,"started_at":null,"durasi_detik":0})");
}

class RecorderTest : public RecorderFixture {};

// The recording file as it is on disk now, as a kill would leave it: its
// complete pages (each passing its CRC), the last granule position and
// whether the stream has ended. None when the file cannot be read.
struct OnDisk {
  int pages = 0;
  // Stays -1 until a page with a granule position has been read, which sets an unreadable position
  // apart from position 0.
  std::int64_t granule = -1;
  bool ended = false;
};
std::optional<OnDisk> read_on_disk(const fs::path& path) {
  const auto bytes = testing_support::real_files().read_file(path);
  if (!bytes.ok()) return std::nullopt;
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  // The buffer belongs to oy and is freed by ogg_sync_clear. The extra byte keeps the requested
  // size above zero for an empty file.
  char* buf = ogg_sync_buffer(&oy, static_cast<long>(bytes->size()) + 1);
  std::memcpy(buf, bytes->data(), bytes->size());
  ogg_sync_wrote(&oy, static_cast<long>(bytes->size()));
  OnDisk d;
  ogg_page og;
  // pageout gives 1 only for a complete page with a matching checksum. Both 0 (more data needed)
  // and -1 (bytes skipped) end the loop, so counting stops at the first torn or damaged place.
  while (ogg_sync_pageout(&oy, &og) == 1) {
    ++d.pages;
    // A page on which no packet ends carries granule position -1; skipping it keeps the last real
    // position.
    if (ogg_page_granulepos(&og) >= 0) d.granule = ogg_page_granulepos(&og);
    d.ended = d.ended || ogg_page_eos(&og) != 0;
  }
  ogg_sync_clear(&oy);
  return d;
}

// Each run is cut to whole seconds before it is added to the earlier ones. The first 2.7 s count
// as 2; 2.7 s after the resume the total is 2 + 2 = 4, not the 5 that 5.4 s would give; after 7 s
// more the second run is 9.7 s, so the total is 2 + 9 = 11.
TEST_F(RecorderTest, PauseAndResumeKeepTheDurationInVirtualTime) {
  make();
  settings.sumber_peserta = PesertaSumber::suara_pc;
  auto s = start_local();
  EXPECT_EQ(s.status, RecordingStatus::recording);
  rt.advance(2700ms);
  auto p = recorder->pause();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->status, RecordingStatus::paused);
  EXPECT_EQ(p->durasi_detik, 2u);
  rt.advance(30s);
  EXPECT_EQ(recorder->recording_status().durasi_detik, 2u) << "frozen while paused";
  // Pausing twice is not an error: the second call answers with the same frozen duration.
  auto again = recorder->pause();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->durasi_detik, 2u);
  ASSERT_TRUE(recorder->resume().ok());
  rt.advance(2700ms);
  EXPECT_EQ(recorder->recording_status().durasi_detik, 4u);
  auto r2 = recorder->resume();
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->durasi_detik, 4u) << "a resume while recording does not reset the run";
  rt.advance(7000ms);
  EXPECT_EQ(recorder->recording_status().durasi_detik, 11u);
  auto last = recorder->pause();
  EXPECT_EQ(last->durasi_detik, 11u);
  int paused_events = 0;
  for (const auto& p2 : events.payloads("recording:state")) paused_events += p2.find("\"paused\"") != std::string::npos;
  // One event for each of the three pause calls, including the one made while already paused.
  EXPECT_EQ(paused_events, 3);
  auto done = stop();
  ASSERT_TRUE(done.ok());
  ASSERT_TRUE(*done);
  EXPECT_EQ((*done)->durasi_detik, 0u) << "the entry holds the audio in the file: the streams delivered none";
}

TEST_F(RecorderTest, PauseOrResumeWithoutARecordingIsRefused) {
  make();
  // Both calls are made while the list is built, before the first check, and both must be refused
  // without an event.
  for (auto r : {recorder->pause(), recorder->resume()}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, AppErrorCode::invalid_input);
    EXPECT_EQ(r.error().message, "Tidak ada rekaman berjalan.");
  }
  EXPECT_TRUE(events.sent().empty());
}

// A stop without a recording is a success with an empty result, not an error, so callers may stop
// without asking first.
TEST_F(RecorderTest, StopWhenIdleAnswersNothingAndSendsNoEvent) {
  make();
  auto r = stop();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_TRUE(events.sent().empty());
}

AntreanUnggahItem finished_item(int n, StatusUnggah status) {
  AntreanUnggahItem i;
  // Adding n to a twelve-digit base keeps the tail at twelve digits: n = 7 gives
  // "rec-1700000000-100000000007".
  i.rec_id = "rec-1700000000-" + std::to_string(100000000000 + n);
  i.owner_user_id = "u1";
  i.judul = "Lama " + std::to_string(n);
  i.status = status;
  return i;
}

TEST_F(RecorderTest, FinishCompletesTheEntryQueuesAtTheFrontAndEmitsInOrder) {
  make();
  {
    // The inner scope gives the lock back before the recorder needs the queue for its own item.
    auto q = queue->lock();
    // Items 0 to 39 fill the queue to forty, with "Lama 39" at the back. The new recording enters
    // at the front and pushes that one out, which is why "Lama 38" is last afterwards.
    for (int n = 0; n < 40; ++n) q->items().push_back(finished_item(n, StatusUnggah::selesai));
  }
  settings.sumber_peserta = PesertaSumber::suara_pc;
  auto s = start_local({}, StartRequest{std::nullopt, std::string("Rapat mingguan"), std::nullopt});
  ASSERT_TRUE(s.id);
  EXPECT_EQ(s.judul, std::optional<std::string>("Rapat mingguan"));
  EXPECT_EQ(s.peserta_sumber, PesertaSumber::suara_pc);
  {
    // The entry must already exist, marked as running and owned by the signed-in user, while the
    // recording goes on.
    auto i = index->lock();
    auto* e = i->find(*s.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, StatusRekaman::merekam);
    EXPECT_EQ(e->owner_user_id, std::optional<std::string>("u1"));
  }
  // The whole log is compared, so both the set of shell calls and their order at a start are
  // fixed.
  EXPECT_EQ(shell_log_copy(), (std::vector<std::string>{"clear_stop_suggestion", "clear_pill", "hide_pill", "tray_on",
                                                        "show_live_panel"}));
  rt.advance(3s);
  // Events and shell calls of the start are dropped here, so that the exact lists checked below
  // hold only what the stop causes.
  events.clear();
  {
    std::lock_guard l(shell_m);
    shell_calls.clear();
  }

  auto done = stop();
  ASSERT_TRUE(done.ok()) << done.error().message;
  ASSERT_TRUE(*done);
  const EntriRekaman& e = **done;
  EXPECT_EQ(e.status, StatusRekaman::selesai);
  EXPECT_EQ(e.durasi_detik, 0u) << "3 s ran, but the streams delivered nothing";
  EXPECT_GT(e.ukuran_byte, 0u) << "headers and the end of the stream at least";
  EXPECT_TRUE(e.berkas_ada);
  // The size in the entry has to match the closed file, so it must be taken after the end of the
  // stream has been written.
  EXPECT_EQ(e.ukuran_byte, fs::file_size(folder() / (e.id + ".ogg")));

  {
    auto q = queue->lock();
    ASSERT_EQ(q->items().size(), 40u);
    EXPECT_EQ(q->items().front().rec_id, e.id);
    EXPECT_EQ(q->items().front().status, StatusUnggah::menunggu_unggah);
    EXPECT_EQ(q->items().front().owner_user_id, std::optional<std::string>("u1"));
    EXPECT_EQ(q->items().back().judul, "Lama 38") << "the oldest finished item made room";
  }
  // The stored index is the completed one.
  auto loaded = load_recordings_index(files, folder());
  ASSERT_TRUE(loaded.ok());
  ASSERT_NE(loaded->find(e.id), nullptr);
  EXPECT_EQ(loaded->find(e.id)->status, StatusRekaman::selesai);

  std::vector<std::string> names;
  for (auto& n : event_names()) {
    // Level events are left out, since only the order of the state changes matters here: live
    // state, then upload queue, then the recorder's return to idle.
    if (n != "audio:level") names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"live:state", "upload:changed", "recording:state"}));
  EXPECT_EQ(events.payloads("recording:state").back(), serialize_recording_state(idle_recording_state()));
  EXPECT_EQ(shell_log_copy(), (std::vector<std::string>{"clear_pill", "hide_pill", "tray_off"}));
  EXPECT_EQ(recorder->recording_status(), idle_recording_state());
  // The pointer is passed as a parameter and not captured: parameters are copied into the
  // coroutine frame, whereas captures would live in the temporary lambda, which is gone before the
  // coroutine resumes. The wait begins after the stop, so the wake-up must have been remembered.
  auto woken = spawn([](rt::Notify* n) -> rt::Task<bool> {
    co_await n->wait();
    co_return true;
  }(&wakeup));
  EXPECT_TRUE(drive_until([&] { return woken->has_value(); }, 1000ms)) << "the upload worker was woken";
}

// Only finished items may be dropped to make room. Failed uploads still have to be kept, so the
// queue grows to 41 instead of losing one.
TEST_F(RecorderTest, AFullQueueWithoutFinishedItemsGrowsPastForty) {
  make();
  {
    auto q = queue->lock();
    for (int n = 0; n < 40; ++n) q->items().push_back(finished_item(n, StatusUnggah::gagal_unggah));
  }
  start_local();
  ASSERT_TRUE(stop().ok());
  EXPECT_EQ(queue->lock()->items().size(), 41u);
}

TEST_F(RecorderTest, AnIndexSaveFailureAtTheFinishStillReturnsToIdleAndQueuesTheUpload) {
  make();
  auto s = start_local();
  // Broken only after the start, so the entry was saved once and just the save at the finish
  // fails.
  files.break_op(FsOp::rename);
  auto done = stop();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, AppErrorCode::server);
  EXPECT_EQ(done.error().message, "Gagal menyimpan indeks rekaman.");
  // The error must not hold the recorder in the recording state: the idle state, the last event
  // and the tray are all reached as in a good stop.
  EXPECT_EQ(recorder->recording_status(), idle_recording_state());
  EXPECT_EQ(event_names().back(), "recording:state");
  EXPECT_EQ(shell_log_copy().back(), "tray_off");
  auto q = queue->lock();
  ASSERT_FALSE(q->items().empty()) << "queued from the entry in memory";
  EXPECT_EQ(q->items().front().rec_id, *s.id);
}

// The index entry is made before the file is opened. When the opening fails, the entry has to be
// taken back both in memory and in the stored index, or a recording without a file would stay
// listed.
TEST_F(RecorderTest, AFileThatCannotBeCreatedLeavesNoEntry) {
  encoder_factory = [](const fs::path&) -> Result<std::unique_ptr<audio::EncoderSink>> {
    return fail("buat berkas ogg: izin ditolak");
  };
  make();
  auto r = recorder->start_recording_blocking({}, plan_without_backend_figures(false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, AppErrorCode::server);
  EXPECT_EQ(r.error().message, "Gagal membuka berkas audio lokal.");
  EXPECT_TRUE(index->lock()->entries().empty());
  EXPECT_FALSE(recorder->is_recording());
  EXPECT_TRUE(events.sent().empty());
  auto loaded = load_recordings_index(files, folder());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->entries().empty());
}

TEST_F(RecorderTest, AFirstIndexSaveFailureAtTheStartLeavesNoEntryInMemory) {
  make();
  // Broken before the start, so the very first save of the new entry fails. The entry must not
  // stay in memory, where a later save would write it out.
  files.break_op(FsOp::rename);
  auto r = recorder->start_recording_blocking({}, plan_without_backend_figures(false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Gagal menyiapkan berkas rekaman lokal.");
  EXPECT_TRUE(index->lock()->entries().empty());
}

TEST_F(RecorderTest, ARecordingWhoseFileFailedToWriteIsNotPresentedAsGood) {
  encoder_factory = [](const fs::path& path) -> Result<std::unique_ptr<audio::EncoderSink>> {
    // The sink only records calls, so the partial file is written here by hand; fail_finish then
    // makes closing it fail. That gives a file that exists but is incomplete.
    testing_support::write_text(path, "OggS-sebagian");
    auto sink = std::make_unique<testing_support::RecordingEncoderSink>();
    sink->fail_finish = true;
    return std::unique_ptr<audio::EncoderSink>(std::move(sink));
  };
  make();
  auto s = start_local();
  auto done = stop();
  // The caller gets an error although the entry is completed and queued: the user is told about
  // the damage, and the partial audio is still not lost.
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, AppErrorCode::server);
  EXPECT_NE(done.error().message.find("tidak tersimpan utuh"), std::string::npos);
  // What was written is kept and uploaded; the shell is idle.
  EXPECT_EQ(recorder->recording_status(), idle_recording_state());
  EXPECT_EQ(queue->lock()->items().front().rec_id, *s.id);
  EXPECT_EQ(index->lock()->find(*s.id)->status, StatusRekaman::selesai);
}

TEST_F(RecorderTest, TheStartChecksTheUserTheSlotAndThePermission) {
  make();
  signed_in = false;
  // The plan is empty in these calls because each of them is expected to be refused before a
  // recording is made.
  auto r = recorder->start_recording_blocking({}, {});
  EXPECT_EQ(r.error().code, AppErrorCode::unauthorized);
  signed_in = true;
  os_permission = MicPermission::ditolak;
  r = recorder->start_recording_blocking({}, {});
  EXPECT_EQ(r.error().code, AppErrorCode::mic_denied);
  EXPECT_EQ(r.error().message, "talvoro tidak bisa memakai mikrofon.");
  // An unknown permission does not block a start; only a denied one does.
  os_permission = MicPermission::tidak_diketahui;
  start_local();
  r = recorder->start_recording_blocking({}, {});
  EXPECT_EQ(r.error().code, AppErrorCode::already_recording);
  EXPECT_EQ(r.error().message, "Rekaman sedang berjalan.");
  // The single entry is the one from start_local; the refused starts added none.
  EXPECT_EQ(index->lock()->entries().size(), 1u);
}

TEST_F(RecorderTest, AFailedProcessLoopbackFallsBackAndIsReported) {
  make();
  audio.set_processes({});  // the meeting program is gone before capture opens
  // The meeting names pid 4242, but the simulated process list is empty, so opening that program's
  // audio fails and capture falls back to PC sound.
  meetings = {{"m1", "zoom", "zoom", "Zoom", "k1", 4242, "aplikasi"}};
  auto s = start_local({}, StartRequest{std::string("zoom"), std::nullopt, std::nullopt});
  // The start chose the meeting program's audio; the capture may already have
  // reported its fallback by the time the start answers.
  EXPECT_EQ(s.judul, std::optional<std::string>("Rapat Zoom"));
  EXPECT_EQ(s.platform, std::optional<std::string>("zoom"));
  EXPECT_EQ(recorder->recorder_kunci(), std::optional<std::string>("k1"));
  // The fallback is reported by the capture side after the start, so it is awaited. The event is
  // awaited separately below, as it may come later than the change of state.
  ASSERT_TRUE(drive_until([&] { return recorder->recording_status().jatuh_ke_suara_pc; }));
  auto now = recorder->recording_status();
  EXPECT_EQ(now.peserta_sumber, PesertaSumber::suara_pc);
  EXPECT_EQ(index->lock()->find(*s.id)->peserta_sumber, PesertaSumber::suara_pc);
  EXPECT_TRUE(drive_until([&] {
    auto states = events.payloads("recording:state");
    return !states.empty() && states.back().find("\"jatuh_ke_suara_pc\":true") != std::string::npos;
  }));
  ASSERT_TRUE(stop().ok());
}

TEST_F(RecorderTest, AStatusOfARecordingThatIsNoLongerCurrentChangesOnlyTheCell) {
  make();
  audio::PesertaSumberCell cell(PesertaSumber::aplikasi);
  // No recording runs, so this id cannot be the current one. The cell passed in is still updated,
  // but a late report must not announce anything about another recording.
  recorder->set_loopback_status("rec-1-000000000000", cell, PesertaSumber::suara_pc, true);
  EXPECT_EQ(cell.get(), PesertaSumber::suara_pc);
  EXPECT_TRUE(events.sent().empty());
}

TEST_F(RecorderTest, AStartStopsARunningMicrophoneTest) {
  make();
  recorder->devices().start_mic_test(std::nullopt);
  EXPECT_TRUE(recorder->devices().mic_test_running());
  // The start has to end the running test first; wait_idle then shows that its thread has finished
  // and not merely been told to stop.
  start_local();
  EXPECT_FALSE(recorder->devices().mic_test_running());
  EXPECT_TRUE(recorder->devices().wait_idle(3000ms));
}

TEST_F(RecorderTest, TheRecordingFileHoldsBothChannels) {
  make();
  settings.sumber_peserta = PesertaSumber::suara_pc;
  auto mic = audio.feed(platform::SimStreamKind::microphone);
  auto pc = audio.feed(platform::SimStreamKind::system_loopback);
  start_local();
  // 2 s of audio on both streams, untimed (appended as they come).
  for (int i = 0; i < 20; ++i) {
    mic->push_silence(std::nullopt, 4800);
    pc->push_silence(std::nullopt, 4800);
  }
  ASSERT_TRUE(drive_until([&] { return mic->pending() == 0 && pc->pending() == 0; }));
  // An empty feed only means that the blocks were taken out; the pause gives the recording time to
  // process them before the stop.
  std::this_thread::sleep_for(100ms);
  auto done = stop();
  ASSERT_TRUE(done.ok());
  // Header pages plus two seconds of pages.
  EXPECT_GT((*done)->ukuran_byte, 1000u);
  // The position counts samples at 16 kHz, so 2 s are 32000. One block of 1600, a tenth of a
  // second, may be short.
  EXPECT_GE(live->recording_position(), 16000u * 2 - 1600);
  // Two seconds delivered; a stream's lag may be padded by a fraction more.
  EXPECT_GE((*done)->durasi_detik, 2u);
  EXPECT_LE((*done)->durasi_detik, 3u);
}

TEST_F(RecorderTest, AFileCutWhilePausedHoldsEverythingRecordedBeforeThePause) {
  make();
  settings.sumber_peserta = PesertaSumber::suara_pc;
  auto mic = audio.feed(platform::SimStreamKind::microphone);
  auto pc = audio.feed(platform::SimStreamKind::system_loopback);
  const auto s = start_local();
  ASSERT_TRUE(s.id);
  const fs::path file = folder() / (*s.id + ".ogg");
  // Timed 100 ms blocks: a stream padded while the other ran ahead loses the
  // overlap when its own audio comes, so the file holds exactly what was fed.
  const std::int64_t t0 = audio.capture_clock_now();
  int fed = 0;
  // The clock runs in units of 100 ns, so 1'000'000 is the 100 ms that 4800 frames last. fed is
  // shared between calls: the second call continues at block 13, and the stamps follow on without
  // a gap or overlap.
  auto feed = [&](int blocks) {
    for (int i = 0; i < blocks; ++i, ++fed) {
      mic->push_silence(t0 + fed * 1'000'000, 4800);
      pc->push_silence(t0 + fed * 1'000'000, 4800);
    }
  };
  feed(13);  // 1.3 s: one full page and 15 packets of the next
  // Waits until all 13 blocks are mixed (13 * 1600 = 20800 samples, 1.3 s). Pausing earlier would
  // leave audio out and make the exact figures below fail.
  ASSERT_TRUE(drive_until([&] { return live->recording_position() >= 13 * 1600; }));
  ASSERT_TRUE(recorder->pause().ok());
  // 1.3 s in 20 ms packets are 65 packets of 960 samples at 48 kHz, which gives granule 62400.
  constexpr std::int64_t kBeforePause = 65 * 960;
  // The write may come a moment after the pause returns, so the file is polled. The result is kept
  // instead of asserted, so that a failure can show where the file really ended.
  const bool written = drive_until([&] {
    const auto d = read_on_disk(file);
    return d && d->granule >= kBeforePause;
  });
  const auto cut = read_on_disk(file);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(written) << "the file on disk ends at granule " << cut->granule;
  EXPECT_EQ(cut->granule, kBeforePause);
  // Two header pages, one full page of 50 packets and the page with the remaining 15, which the
  // pause must push out early.
  EXPECT_EQ(cut->pages, 4);
  // The end mark must not be written at a pause, since the same stream continues after the resume.
  EXPECT_FALSE(cut->ended);

  ASSERT_TRUE(recorder->resume().ok());
  feed(7);
  // The position goes on from its value before the pause: 13 + 7 blocks of 1600 make 32000.
  ASSERT_TRUE(drive_until([&] { return live->recording_position() >= 20 * 1600; }));
  auto done = stop();
  ASSERT_TRUE(done.ok());
  const auto whole = read_on_disk(file);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->ended);
  // The position in 16 kHz samples times three gives 48 kHz: 3 * 32000 = 96000, and with the 312
  // added the last page stands at 96312.
  EXPECT_EQ(whole->granule, 3 * 20 * 1600 + 312) << "the stream went on past the pause";
  EXPECT_EQ(whole->pages, 6);
}

TEST_F(RecorderTest, WithNeitherStreamNothingIsCreated) {
  struct Case {
    const char* name;
    std::vector<const char*> failing;
    bool starts;
  };
  // The refused case has to come first: it expects an empty index, queue and folder, and the two
  // cases that do start leave a recording in each.
  const std::vector<Case> cases = {
      {"no microphone and no PC sound", {"open_microphone", "open_system_loopback"}, false},
      {"no microphone", {"open_microphone"}, true},
      {"no PC sound", {"open_system_loopback"}, true},
  };
  make();
  settings.sumber_peserta = PesertaSumber::suara_pc;
  for (const auto& c : cases) {
    for (const char* call : c.failing) audio.fail(call, "tidak ada server suara");
    events.clear();
    auto r = recorder->start_recording_blocking({}, plan_without_backend_figures(false));
    // Lifted right after the start, so that neither the running recording nor the next case meets
    // these failures.
    for (const char* call : c.failing) audio.fail(call, std::nullopt);
    EXPECT_EQ(r.ok(), c.starts) << c.name;
    if (c.starts) {
      ASSERT_TRUE(stop().ok()) << c.name;
      continue;
    }
    EXPECT_EQ(r.error().message, kNoCaptureText) << c.name;
    EXPECT_EQ(recorder->recording_status().status, RecordingStatus::idle) << c.name;
    EXPECT_TRUE(events.sent().empty()) << c.name;
    EXPECT_TRUE(index->lock()->entries().empty()) << c.name;
    EXPECT_TRUE(queue->lock()->items().empty()) << c.name;
    // Either the folder was not made at all or it is empty; both count as nothing created.
    EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder())) << c.name << ": no file";
    EXPECT_EQ(audio.open_streams(), 0) << c.name;
  }
}

// A lost stream is told once and the recording goes on; with the sound
// server gone for good both streams are lost, and the one notice says that
// neither is recorded, not that the other goes on.
TEST_F(RecorderTest, AStreamThatEndsMidRecordingIsToldOnceAndTheRecordingGoesOn) {
  const struct {
    const char* name;
    bool both;
    const char* title;
    const char* sumber;
    const char* pesan;
  } cases[] = {
      {"the microphone unplugged", false, "Mikrofon terputus", "mikrofon",
       "Mikrofon berhenti mengirim suara. Perekaman berlanjut dengan suara peserta."},
      {"the sound server gone", true, "Suara rekaman terputus", "keduanya",
       "Mikrofon dan suara peserta tidak tertangkap. Perekaman tetap berjalan; suara terekam lagi begitu perangkat "
       "tersambung kembali."},
  };
  make();
  settings.sumber_peserta = PesertaSumber::suara_pc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // The shell log keeps growing over the cases. Its length is noted here so that the earlier
    // calls can be cut off before the notices are counted.
    const auto told_before = shell_log_copy();
    // Fresh feeds for each case, as the previous case ended its microphone feed.
    auto mic = audio.new_feed(platform::SimStreamKind::microphone);
    auto pc = audio.new_feed(platform::SimStreamKind::system_loopback);
    auto s = start_local();
    for (int i = 0; i < 5; ++i) {
      mic->push_silence(std::nullopt, 4800);
      pc->push_silence(std::nullopt, 4800);
    }
    if (c.both) {
      // A server that goes takes both streams at once, and a loss is told
      // only after tries that take seconds. Here they take some 30 ms, which
      // the recording thread's pass after it saw one stream end can outlast
      // before it sees the other's end; so the first tries are held until
      // both streams are seen gone.
      audio.fail("open_microphone", "Connection refused");
      audio.fail("open_system_loopback", "Connection refused");
      audio.hang("open_microphone", true);
      audio.hang("open_system_loopback", true);
      pc->end();
    }
    mic->end();
    if (c.both) {
      // Both reopening tries are now held in the simulation, so both losses have been seen and the
      // single notice can speak of both.
      ASSERT_TRUE(drive_until([&] { return audio.hanging() == 2; }));
      audio.hang("open_microphone", false);
      audio.hang("open_system_loopback", false);
    }
    ASSERT_TRUE(drive_until([&] { return !events.payloads(std::string(kStreamLostEvent)).empty(); }));
    // With only the microphone lost, the PC sound must still be taken in, which shows that the
    // recording really goes on.
    if (!c.both) {
      for (int i = 0; i < 5; ++i) pc->push_silence(std::nullopt, 4800);
      ASSERT_TRUE(drive_until([&] { return pc->pending() == 0; }));
    }
    // Real time in which a wrong second notice would show up before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(recorder->is_recording());
    const auto lost = events.payloads(std::string(kStreamLostEvent));
    ASSERT_EQ(lost.size(), 1u);
    const Json payload = Json::parse(lost[0]);
    EXPECT_EQ(payload["id"], *s.id);
    EXPECT_EQ(payload["sumber"], c.sumber);
    EXPECT_EQ(payload["pesan"], c.pesan);
    auto log = shell_log_copy();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(told_before.size()));
    const auto notices =
        std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.starts_with("notify:"); });
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("notify:") + c.title), 1);
    // The devices work again before the stop, so the next case can open its streams.
    audio.fail("open_microphone", std::nullopt);
    audio.fail("open_system_loopback", std::nullopt);
    auto done = stop();
    ASSERT_TRUE(done.ok());
    EXPECT_TRUE((*done)->berkas_ada);
    EXPECT_EQ(events.payloads(std::string(kStreamLostEvent)).size(), 1u) << "the stop is no loss";
  }
}

TEST_F(RecorderTest, TheLiveSessionOfARecordingIsInstalledAndWoundDown) {
  make();
  fake.reply("/api/desktop/v1/live/sessions/s-1/close", Json::object());
  LiveStartPlan plan;
  plan.live_session_id = "s-1";
  plan.meeting_id = "11111111-2222-4333-8444-555555555555";
  plan.channels = {LiveChannelConfig{.key = "k-mic", .channel = SttChannel::mic},
                   LiveChannelConfig{.key = "k-peserta", .channel = SttChannel::peserta, .diarization = true}};
  plan.live_status = LiveStatus::connecting;
  plan.max_session_seconds = 3600;
  plan.live_budget_seconds = 1200;
  auto s = start_local(plan);
  auto snap = live->live_snapshot();
  EXPECT_EQ(snap.status, LiveStatus::connecting);
  EXPECT_EQ(snap.recording_id, s.id);
  // The plan's two limits are kept apart: 3600 s for the whole session and 1200 s for the live
  // budget.
  EXPECT_EQ(snap.remaining_seconds, std::optional<std::uint64_t>(3600));
  EXPECT_EQ(snap.live_remaining_seconds, std::optional<std::uint64_t>(1200));
  auto done = stop();
  ASSERT_TRUE(done.ok());
  snap = live->live_snapshot();
  EXPECT_EQ(snap.status, LiveStatus::finished);
  // The close request is sent in the background, so it may arrive after the stop has returned.
  EXPECT_TRUE(drive_until([&] { return fake.count("/api/desktop/v1/live/sessions/s-1/close") == 1; }));
  auto q = queue->lock();
  // The upload item carries the plan's meeting id, while a session id that is not a UUID is left
  // out instead of being passed on.
  EXPECT_EQ(q->items().front().meeting_id, plan.meeting_id);
  EXPECT_EQ(q->items().front().live_session_id, std::nullopt) << "s-1 is not UUID-shaped";
  auto draft = drafts->read_draft(*s.id);
  ASSERT_TRUE(draft.ok());
  ASSERT_EQ(draft->size(), 2u);
  // The draft holds the switching on and the switching off of live in that order, even though no
  // text came in between.
  EXPECT_TRUE(std::holds_alternative<draft::LiveNyala>((*draft)[0]));
  EXPECT_TRUE(std::holds_alternative<draft::LiveMati>((*draft)[1]));
}

TEST_F(RecorderTest, TheTickerFinishesTheRecordingAtThePlansLimit) {
  make();
  LiveStartPlan plan = plan_without_backend_figures(false);
  plan.max_session_seconds = 5;
  settings.sumber_peserta = PesertaSumber::suara_pc;
  auto s = start_local(plan);
  // The limit is 5 s: at 4 s the recording must still run, and the next second ends it without any
  // stop from the caller.
  rt.advance(4s);
  EXPECT_TRUE(recorder->is_recording());
  rt.advance(1s);
  ASSERT_TRUE(drive_until([&] { return !recorder->is_recording(); }));
  // The recorder may stop counting as recording before the entry is completed, so the entry is
  // awaited separately. The index lock is taken afresh on each try and released between them, so
  // the finish can get it.
  ASSERT_TRUE(drive_until([&] { return index->lock()->find(*s.id)->status == StatusRekaman::selesai; }));
  EXPECT_EQ(index->lock()->find(*s.id)->durasi_detik, 0u) << "no audio was delivered";
}

TEST_F(RecorderTest, ALiveCloseIsRetriedEveryTenSecondsUntilItIsConfirmed) {
  make();
  const std::string path = "/api/desktop/v1/live/sessions/s-9/close";
  // The replies are used in order: offline, then a server error, both of which lead to another
  // try, and last not_found, which ends the retries.
  fake.reply(path, fail(offline_error()));
  fake.reply(path, fail(AppErrorCode::server, "x"));
  fake.reply(path, fail(app_error_default(AppErrorCode::not_found)));
  live->schedule_live_close("s-9", 42);
  // The first try needs no time to pass. The next ones come at 10 s and 20 s, so nothing may have
  // been sent at 9 s.
  rt.settle();
  EXPECT_EQ(fake.count(path), 1u);
  rt.advance(9s);
  EXPECT_EQ(fake.count(path), 1u);
  rt.advance(1s);
  EXPECT_EQ(fake.count(path), 2u);
  rt.advance(10s);
  EXPECT_EQ(fake.count(path), 3u);
  EXPECT_TRUE(live->owed_closes().empty()) << "not_found counts as closed";
  rt.advance(30s);
  EXPECT_EQ(fake.count(path), 3u);
  EXPECT_EQ(fake.calls()[0].body, Json({{"secondsStreamed", 42}}));
}

// Without a valid sign-in further tries are pointless, so none follows in 60 s. The close stays in
// the owed list with its seconds, even when these are 0, so that it is not forgotten.
TEST_F(RecorderTest, AnUnauthorizedCloseEndsTheRetriesAndKeepsTheCloseOwed) {
  make();
  const std::string path = "/api/desktop/v1/live/sessions/s-8/close";
  fake.reply(path, fail(app_error_default(AppErrorCode::unauthorized)));
  live->schedule_live_close("s-8", 0);
  rt.settle();
  rt.advance(60s);
  EXPECT_EQ(fake.count(path), 1u);
  EXPECT_EQ(live->owed_closes(), (std::map<std::string, std::uint64_t>{{"s-8", 0}}));
}

// --- devices ---

TEST_F(RecorderTest, TheDeviceListMarksTheDefaultAndReadsThePermission) {
  make();
  os_permission = MicPermission::tidak_diketahui;
  auto r = recorder->devices().list_audio_devices_blocking();
  EXPECT_EQ(to_compact(audio_devices_to_json(r)),
            R"({"mics":[{"id":"mik-1","nama":"Mikrofon USB","bawaan":false},)"
            R"({"id":"mik-2","nama":"Mikrofon Laptop","bawaan":true}],"process_loopback_supported":true,)"
            R"("izin":"tidak_diketahui"})");
  // Listing the devices also stores the permission it has read, for others that use the same cell.
  EXPECT_EQ(permission.get(), MicPermission::tidak_diketahui);
  audio.set_devices({});
  r = recorder->devices().list_audio_devices_blocking();
  EXPECT_TRUE(r.mics.empty());
  // A failed query gives an empty list just as a PC without microphones does; the caller gets no
  // error.
  audio.fail("capture_devices", "tidak ada server suara");
  r = recorder->devices().list_audio_devices_blocking();
  EXPECT_TRUE(r.mics.empty());
}

TEST_F(RecorderTest, TheTestTonePlaysOnceWithItsLevelSequence) {
  make();
  recorder->devices().play_test_tone();
  // The second call comes while the first tone is still playing and must be ignored. Two tones
  // would double both the six level events and the rendered samples.
  recorder->devices().play_test_tone();
  ASSERT_TRUE(recorder->devices().wait_idle(5000ms));
  EXPECT_FALSE(recorder->devices().tone_playing());
  auto levels = events.payloads("audio:level");
  ASSERT_EQ(levels.size(), 6u);
  EXPECT_NE(levels[0].find("\"peserta\":0.45"), std::string::npos) << levels[0];
  EXPECT_NE(levels[5].find("\"peserta\":0"), std::string::npos);
  EXPECT_EQ(audio.rendered().size(), build_test_tone().size());
}

TEST_F(RecorderTest, ASecondMicrophoneTestReplacesTheFirst) {
  make();
  auto& dev = recorder->devices();
  dev.start_mic_test(std::string("mik-1"));
  dev.start_mic_test(std::string("mik-2"));
  // Both streams must have been opened before the stop; otherwise the check for open streams could
  // pass without the first test ever having run.
  ASSERT_TRUE(drive_until([&] { return audio.opens().size() >= 2; }));
  dev.stop_level_monitor();
  ASSERT_TRUE(dev.wait_idle(3000ms));
  EXPECT_EQ(audio.open_streams(), 0);
  EXPECT_FALSE(events.payloads("audio:level").empty());
  dev.stop_level_monitor();  // without a test: nothing happens
}

TEST(BuildTestTone, IsTwoNotesWithFades) {
  auto tone = build_test_tone();
  // 21600 frames of two interleaved channels make 43200 samples.
  ASSERT_EQ(tone.size(), 21600u * 2);
  EXPECT_EQ(tone[0], 0.0f);
  float peak = 0;
  for (float v : tone) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(peak, 0.22f, 0.001f);
  // Samples 200 and 201 are the two channels of frame 100, and both carry the same sound.
  EXPECT_EQ(tone[2 * 100], tone[2 * 100 + 1]);
}

// A platform whose probe never answers.
class HangingProbe final : public platform::AudioPlatform {
 public:
  std::int64_t capture_clock_now() const override { return sim.capture_clock_now(); }
  Result<std::vector<platform::CaptureDevice>> capture_devices() override { return sim.capture_devices(); }
  Result<std::unique_ptr<platform::CaptureStream>> open_microphone(const std::optional<std::string>& id) override {
    return sim.open_microphone(id);
  }
  Result<std::unique_ptr<platform::CaptureStream>> open_system_loopback() override {
    return sim.open_system_loopback();
  }
  Result<std::unique_ptr<platform::CaptureStream>> open_process_loopback(std::uint32_t pid) override {
    return sim.open_process_loopback(pid);
  }
  Status probe_process_loopback() override {
    std::unique_lock l(m);
    // The condition covers a release that comes before the probe starts waiting, as well as
    // spurious wake-ups.
    cv.wait(l, [&] { return released; });
    return {};
  }
  Result<std::unique_ptr<platform::RenderStream>> open_render() override { return sim.open_render(); }
  void release() {
    std::lock_guard l(m);
    released = true;
    cv.notify_all();
  }
  platform::SimAudioPlatform sim;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
};

TEST(LoopbackSupport, AProbeThatHangsCountsAsNoWithinItsBound) {
  // Declared outside the inner block so that it outlives the cache, whose probe thread uses it.
  HangingProbe audio;
  {
    LoopbackSupportCache cache(audio, 100ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(cache.supported());
    EXPECT_FALSE(cache.supported());
    // Two asks with a bound of 100 ms each take about 200 ms; the generous limit leaves room for a
    // slow machine while still catching a wait without end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    audio.release();
    // The probe's thread answers when the machine lets it run; each ask waits
    // its bound, so a loaded machine only takes more asks.
    bool kept = false;
    // At most 50 asks of 100 ms, so about 5 s. An earlier timeout must not be stored as a final
    // no, or the late yes would never come through.
    for (int ask = 0; ask < 50 && !kept; ++ask) kept = cache.supported();
    EXPECT_TRUE(kept) << "the late answer is kept";
  }
}

}  // namespace
}  // namespace talvoro

namespace talvoro {
namespace {

TEST_F(RecorderTest, AFinishNeverOverlapsABlockingStart) {
  std::mutex m;
  std::condition_variable cv;
  bool in_factory = false, release = false;
  // Holds the start in the middle of opening its file until release is set, then opens the real
  // encoder. m guards both flags, and the captured locals stay valid because both threads are
  // joined before the test ends.
  encoder_factory = [&](const fs::path& path) -> Result<std::unique_ptr<audio::EncoderSink>> {
    {
      std::unique_lock l(m);
      in_factory = true;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
    }
    return open_ogg_opus_encoder(files, path);
  };
  make();
  std::optional<AppResult<RecordingStateSnapshot>> started;
  std::thread starter([&] { started = recorder->start_recording_blocking({}, plan_without_backend_figures(false)); });
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return in_factory; });
  }
  // The start has its index entry and is opening the file: a finish now waits.
  std::atomic<bool> finished_flag{false};
  std::optional<AppResult<std::optional<EntriRekaman>>> finished;
  std::thread finisher([&] {
    finished = recorder->finish_recording();
    finished_flag = true;
  });
  // Gives a finish that does not wait the time to return. On a slow machine the check can miss
  // such a finish, but it cannot fail without cause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(finished_flag.load());
  {
    std::lock_guard l(m);
    release = true;
    cv.notify_all();
  }
  starter.join();
  finisher.join();
  ASSERT_TRUE(started && started->ok());
  ASSERT_TRUE(finished && finished->ok());
  ASSERT_TRUE(**finished) << "the finish ended the recording the start made";
  EXPECT_EQ((**finished)->id, *(*started)->id);
  EXPECT_EQ(recorder->recording_status(), idle_recording_state());
  EXPECT_FALSE(recorder->is_recording());
}

TEST_F(RecorderTest, TheQuitFinishesTheRecordingAndRefusesEveryStartAfter) {
  make();
  const RecordingStateSnapshot s = start_local();
  // The quit has to do the full work of a stop before it returns: the entry is completed and the
  // upload is queued.
  recorder->shut_down();
  EXPECT_FALSE(recorder->is_recording());
  EXPECT_EQ(index->lock()->find(*s.id)->status, StatusRekaman::selesai) << "saved";
  EXPECT_NE(queue->lock()->find(*s.id), nullptr) << "queued for upload";
  // The finished recording has opened streams of its own, so the later check compares with this
  // count and not with zero.
  const std::size_t opened = audio.opens().size();

  auto blocking = recorder->start_recording_blocking({}, plan_without_backend_figures(false));
  EXPECT_FALSE(blocking.ok());
  // The asynchronous start must be refused as well, and before it asks the backend for a plan. It
  // must also leave in_progress cleared.
  auto started = await(spawn(recorder->start_recording({})));
  EXPECT_FALSE(started.ok());
  EXPECT_TRUE(fake.calls().empty()) << "the backend is not asked";
  EXPECT_EQ(audio.opens().size(), opened) << "no stream is opened";
  EXPECT_EQ(index->lock()->entries().size(), 1u);
  EXPECT_FALSE(in_progress.load());
}

// The end of the program frees the sound platform and the state these
// threads read right after the quit: none may still run then.
TEST_F(RecorderTest, TheQuitReturnsOnlyOnceTheMicrophoneTestAndTheTestToneHaveEnded) {
  make();
  auto& dev = recorder->devices();
  dev.start_mic_test(std::string("mik-1"));
  // Waits until the test has really opened its stream, so that the quit meets a running device
  // thread.
  ASSERT_TRUE(drive_until([&] { return !audio.opens().empty(); }));
  dev.play_test_tone();
  recorder->shut_down();
  // With a wait of zero this only asks whether the threads are done; the waiting must already have
  // happened inside shut_down.
  EXPECT_TRUE(dev.wait_idle(0ms)) << "a device thread outlived the quit";
  EXPECT_FALSE(dev.mic_test_running());
  EXPECT_EQ(audio.open_streams(), 0);
}

}  // namespace
}  // namespace talvoro
