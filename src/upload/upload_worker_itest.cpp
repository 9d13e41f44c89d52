// The upload worker against the stand-in backend and the stand-in object
// storage over TLS on 127.0.0.1, on virtual time: real requests, real bytes.
#include "src/upload/upload_worker.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/account/token_store.h"
#include "core/src/recordings/upload_rules.h"
#include "platform/sim/sim_credential_store.h"
#include "src/upload/upload_service.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/processing_model.h"
#include "tests/tools/standin_backend/recording_model.h"
#include "tests/tools/standin_backend/standin_backend.h"
#include "tests/tools/s3rver/s3rver_process.h"
#include "tests/tools/standin_storage/standin_storage.h"

namespace talvoro {

// Lets a failed comparison of two AppError values print the code's name and the message. It has to
// sit in talvoro itself, outside the unnamed namespace below, because the lookup by argument type
// that GoogleTest relies on searches the type's own namespace and does not follow into an unnamed
// one.
inline std::ostream& operator<<(std::ostream& os, const AppError& e) {
  return os << app_error_code_name(e.code) << ": " << e.message;
}

namespace {

using namespace std::chrono_literals;
using standin::Reply;
using standin::StandinStorage;

constexpr const char* kUser = "user-a";
constexpr const char* kMeetingsApi = "/api/desktop/v1/meetings";
constexpr const char* kRecordApi = "/api/desktop/v1/record";
// Given to recordings that had a live session. Its presence is what adds the close and the
// live-transcript calls to an attempt; a recording without one makes neither call.
constexpr const char* kLiveSession = "6c697665-0000-4000-8000-00000000abcd";

// A host that records what the worker tells it and does nothing else. Setting the online flag only
// stores it: no event is emitted and no wake-up is raised, so a test that counts events or waits
// for the signal sees only what the worker or the service did. Tests read and write the fields
// directly.
class FakeHost final : public UploadHost {
 public:
  bool net_online() override { return online; }
  void set_net_online(bool on) override { online = on; }
  void session_expired() override { ++expired; }
  void notify_upload_failed(std::string_view title, std::string_view body) override {
    notifications.emplace_back(std::string(title), std::string(body));
  }
  // Both kinds of notice go into `notifications`, but only this one adds a meeting id. An empty
  // `minutes_notice_meetings` beside a non-empty `notifications` therefore shows that the notice
  // was about a failed upload.
  void notify_minutes_ready(std::string_view meeting_id, std::string_view title, std::string_view body) override {
    notifications.emplace_back(std::string(title), std::string(body));
    minutes_notice_meetings.emplace_back(meeting_id);
  }
  bool keep_local_audio() override { return keep_local; }
  // The throwing comes first and counts itself down: with 1 set, the first check throws and the
  // second answers normally. This puts an exception in the middle of an attempt, at a point the
  // worker reaches through the host. With no owed close set, the answer is false for each id.
  bool live_close_owed(std::string_view id) override {
    if (close_checks_throwing > 0) {
      --close_checks_throwing;
      throw std::runtime_error("tak terduga");
    }
    return owed_close && *owed_close == id;
  }
  void on_update_ready() override { ++update_checks; }

  bool online = true;
  int expired = 0;
  bool keep_local = false;
  std::optional<std::string> owed_close;
  int close_checks_throwing = 0;  // that many checks of an owed close throw
  int update_checks = 0;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> minutes_notice_meetings;  // each minutes-ready notice's meeting
};

// Builds the whole upload path around one worker: backend and storage servers, session, index,
// queue and drafts in a temporary folder. Network work takes real time while the pauses run on the
// test runtime's virtual clock, so a test first waits for requests with `drive_until` and then
// moves the clock with `trt.advance`. The members refer to one another, so their order of
// declaration matters.
class UploadItest : public ::testing::Test {
 public:
  UploadItest() {
    // Ties the two servers together: the backend hands out addresses that the storage signed, and
    // answers whether an object exists by asking the storage. A process request can thus only find
    // audio that a PUT really delivered. Tests that need another storage or a bad address replace
    // these callbacks.
    server.processing().set_upload_url_maker([this](const std::string& key) { return storage.presign(key); });
    server.processing().set_object_check([this](const std::string& key) { return storage.object(key).has_value(); });
  }
  ~UploadItest() override {
    // The worker's loop does not end by itself, so a task still held here is cut before the
    // members it refers to are destroyed. The short settle gives the aborted coroutine time to
    // unwind while they still exist.
    if (running.valid()) {
      running.abort();
      trt.settle(20ms);
    }
  }

  // Issues tokens straight from the backend's model, without a request in its log, and installs
  // them as the current session. The returned user is what an attempt or a poll is started for. A
  // second call replaces the session, even for the same user, which is how the tests bring about a
  // change in mid-request.
  CurrentUser sign_in(const std::string& user) {
    auto tokens = server.auth().issue(user);
    // The expiry is counted from virtual time: 3,600,000 ms is one hour ahead. The longest jump of
    // the clock in these tests is 600 s, so the token does not run out by the clock alone.
    StoredSession s{tokens.access_token, tokens.refresh_token, trt.time().now_epoch_ms() + 3'600'000, "",
                    tokens.device_id, UserInfo{user, std::nullopt, "Ani"}};
    EXPECT_TRUE(trt.run(session.install_session(s), 5000ms));
    return *session.current_user_id();
  }

  // A finished recording with `bytes` of audio and its waiting queue item.
  AntreanUnggahItem add_recording(const std::string& id, std::string bytes = std::string(200'000, 'o'),
                                  std::optional<std::string> live_session = std::nullopt,
                                  std::string owner = kUser) {
    testing_support::write_text(tmp / (id + ".ogg"), bytes);
    EntriRekaman e;
    e.id = id;
    e.berkas = id + ".ogg";
    e.judul = "Rapat " + id;
    e.platform = "Zoom";
    e.status = StatusRekaman::selesai;
    e.durasi_detik = 63;
    e.ukuran_byte = bytes.size();
    // An empty `bytes` still writes a file, of zero length, but marks the entry as having none.
    // That is how a test gets a recording without usable audio.
    e.berkas_ada = !bytes.empty();
    e.owner_user_id = owner;
    e.live_session_id = live_session;
    // The index lock is a temporary that ends with this statement, so it is already released when
    // the next one locks the queue. The two are never held together here.
    index.lock()->entries().push_back(e);
    // Stamped with the virtual time, which stands still between calls. Recordings added one after
    // another therefore carry the same time unless the test advances the clock.
    queue.lock()->enqueue_recording_upload(e, std::nullopt, live_session, owner, trt.time().now_epoch_ms());
    return *queue.lock()->find(id);
  }

  // Returns a copy made under the lock, so the worker can go on changing the queue while the test
  // looks at the result. The id must be in the queue, since the pointer is not checked; tests in
  // which an item may have left the queue call `find` themselves.
  AntreanUnggahItem item(const std::string& id) { return *queue.lock()->find(id); }

  // Starts a task without waiting for it and returns the slot its result will land in. The slot is
  // filled as the last step, so `has_value()` means that the task has ended. The slot is shared,
  // so it outlives whichever side finishes first.
  template <class T>
  std::shared_ptr<std::optional<T>> start(rt::Task<T> t) {
    auto out = std::make_shared<std::optional<T>>();
    // The lambda captures nothing and gets the task and the slot as parameters. A coroutine keeps
    // its parameters in its own frame, while captures would live in the closure, which is gone at
    // the end of this statement.
    running = trt.spawn([](rt::Task<T> inner, std::shared_ptr<std::optional<T>> o) -> rt::Task<void> {
      auto r = co_await std::move(inner);
      o->emplace(std::move(r));
    }(std::move(t), out));
    return out;
  }
  // Gives a task without a result the same kind of slot, by wrapping it in one that returns true
  // at its end. The value says only that it finished.
  std::shared_ptr<std::optional<bool>> start(rt::Task<void> t) {
    return start([](rt::Task<void> inner) -> rt::Task<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(t)));
  }
  // Real time passes for the loopback work; virtual time stands still.
  bool drive_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 10000ms) {
    // The bound is measured on the real clock, because the requests run over real sockets and the
    // virtual clock does not move here. Reaching it returns false and fails nothing by itself, so
    // the caller has to check the result.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      trt.settle(2ms);
    }
    return true;
  }
  // One attempt to its end; a counted failure's pause is let pass.
  bool attempt(const std::string& id) {
    // The number of counted failures before the start is kept because a counted failure is written
    // to the queue before its pause. A rise in it means that the attempt has failed and is now
    // waiting on virtual time, which would never pass without the advance below.
    const auto before = item(id).percobaan;
    auto done = start(worker.upload_one(item(id), *session.current_user_id()));
    const auto counted = [&] { return done->has_value() || item(id).percobaan > before; };
    EXPECT_TRUE(drive_until(counted));
    // Skipped when the attempt has already ended, as it does on success, when offline, or for
    // missing audio. Sixty seconds is more than the pauses of 3 s and 10 s that follow the first
    // and second counted failures, so one jump is enough.
    if (!done->has_value()) trt.advance(60s);
    EXPECT_TRUE(drive_until([&] { return done->has_value(); }));
    // The result is the attempt's offline flag, not its success: false is returned both for an
    // upload that went through and for one that failed with an answer. Tests have to read the
    // queue item to tell these apart.
    return done->has_value() && **done;
  }
  // The backend's log in order of arrival, with the token requests left out, so that a refresh on
  // the way does not disturb a comparison of the exact sequence. The PUT is not in it either, as
  // it goes to the storage.
  std::vector<std::string> backend_calls() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (!r.path.starts_with("/api/desktop/token")) out.push_back(r.method + " " + r.path);
    }
    return out;
  }

  // Declared first and so destroyed last: the session, the HTTP clients and the worker all hold on
  // to this runtime. Each member below may rely on the ones above it in the same way.
  testing_support::TestRuntime trt{4};
  testing_support::TempDir tmp;
  standin::StandinBackend server;
  StandinStorage storage;
  platform::SimCredentialStore store;
  BackendSession session{server.base_url(), "0.4.2",
                         http::Client::create(trt.runtime(), http::backend_client_config()).value(), trt.runtime(),
                         device_session_entry(&store)};
  // The file system that index, queue and drafts write through. Breaking one of its operations
  // makes their saving fail without touching the real disk.
  testing_support::FaultyFileSystem files;
  Guarded<RecordingsIndex> index{files, tmp.path()};
  Guarded<UploadQueue> queue{files, tmp.path() / std::string(kQueueFileName)};
  DraftLog drafts{files, tmp.path()};
  testing_support::RecordingEventSink events;
  rt::Notify wakeup;
  rt::BusyGate gate;
  rt::Watch<std::size_t> live_idle{0};
  FakeHost host;
  // Two seconds in place of the usual sixty. This limit runs in real time in these tests, so a
  // shorter one keeps the stall test quick and lets a six-second upload outlast it.
  std::shared_ptr<http::Client> storage_client =
      http::Client::create(trt.runtime(), storage_client_config(2000ms)).value();
  std::vector<std::string> opened;
  bool open_fails = false;
  // The service keeps references to the members above, so it has to come after them. The callback
  // takes the place of opening a folder: it notes the path and fails on request.
  UploadService module{UploadDeps{trt.runtime(), index, queue, drafts, session, events, wakeup, gate, live_idle, host,
                                 storage_client},
                      [this](std::string_view path) -> Status {
                        opened.emplace_back(path);
                        if (open_fails) return fail("tidak ada program");
                        return {};
                      }};
  // The service's own worker rather than a second one, so the commands called on `module` and the
  // attempts started here act on the same queue, gate and wake-up signal.
  UploadWorker& worker = module.worker();
  // The handle of the task started last; `start` overwrites it each time. The destructor uses it
  // to stop a loop that is still running.
  rt::TaskHandle running;
};

TEST_F(UploadItest, AFullUploadWithLiveTranscriptHandsTheRecordingOver) {
  sign_in(kUser);
  const std::string audio(300'000, 'x');
  add_recording("rec-1", audio, kLiveSession);
  // The draft log is what the live transcript is built from. Of the three records written here
  // only the segment shows up in the `segments` list, which is checked to have one element.
  ASSERT_OK(drafts.append_draft_record("rec-1", draft::LiveNyala{0}));
  ASSERT_OK(drafts.append_draft_record("rec-1", draft::Sambungan{SttChannel::mic}));
  SttSegment seg{"mic-1", SttChannel::mic, "1", "Halo semua", 0, 900, true, true, std::nullopt};
  ASSERT_OK(drafts.append_draft_record("rec-1", draft::Segment{seg}));

  EXPECT_FALSE(attempt("rec-1"));

  const auto meeting_id = *item("rec-1").meeting_id;
  const std::string m = std::string(kMeetingsApi) + "/" + meeting_id;
  // Compares the full sequence, so a call too many or out of order fails as well. The live session
  // is closed after the meeting exists, and the transcript is sent before processing is asked for.
  EXPECT_EQ(backend_calls(), (std::vector<std::string>{
                                 "POST /api/desktop/v1/meetings",
                                 "POST /api/desktop/v1/live/sessions/" + std::string(kLiveSession) + "/close",
                                 "POST /api/desktop/v1/record",
                                 "POST " + m + "/live-transcript",
                                 "POST " + m + "/process",
                             }));
  EXPECT_EQ(server.requests_to("POST", kMeetingsApi)[0].body, R"({"duration_seconds":63,"platform":"Zoom","title":"Rapat rec-1"})");
  // The second request in the log is the close. The upload's own close reports zero seconds; the
  // live controller is the one that knows the real figure.
  EXPECT_EQ(server.requests()[1].body, R"({"secondsStreamed":0})");
  EXPECT_EQ(server.requests_to("POST", kRecordApi)[0].json(), (Json{{"format", "ogg"}, {"meetingId", meeting_id}}));
  const auto processed = *server.processing().meeting(meeting_id);
  ASSERT_TRUE(processed.file_key);
  EXPECT_EQ(processed.live_session_id, kLiveSession);
  ASSERT_TRUE(processed.live_transcript);
  EXPECT_EQ((*processed.live_transcript)["segments"].size(), 1u);

  // The audio went to the storage, not to the backend, whole and unauthorised.
  ASSERT_EQ(storage.puts().size(), 1u);
  EXPECT_EQ(storage.puts()[0].status, 200) << storage.puts()[0].refusal;
  // The exact length has to be announced: the audio is sent as one body of known size, here
  // 300,000 bytes, and the stored object is then compared byte for byte.
  EXPECT_EQ(storage.puts()[0].header("Content-Length"), std::to_string(audio.size()));
  EXPECT_EQ(storage.object(*processed.file_key), audio);

  const auto done = item("rec-1");
  EXPECT_EQ(done.status, StatusUnggah::memproses);
  EXPECT_TRUE(done.uploaded_verified);
  EXPECT_EQ(done.processing_stage, "queued");
  EXPECT_EQ(done.processing_progress, 5);
  EXPECT_EQ(done.file_key, processed.file_key);
  const auto entry = *index.lock()->find("rec-1");
  EXPECT_EQ(entry.status, StatusRekaman::terunggah);
  // With `keep_local` off, handing over removes both the audio and the draft log from the disk and
  // clears the entry's file flag. The entry itself stays in the index.
  EXPECT_FALSE(entry.berkas_ada);
  EXPECT_FALSE(std::filesystem::exists(tmp / "rec-1.ogg"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "rec-1.jsonl"));
  EXPECT_TRUE(host.notifications.empty());
}

TEST_F(UploadItest, TheAudioReachesAnS3ServerThroughAMinioPresignedAddress) {
  standin::S3rverProcess s3;
  // The external server may not be available on the machine. The test is then skipped with the
  // reason, so it does not count as a failure of the upload.
  if (!s3.failure().empty()) GTEST_SKIP() << s3.failure();
  server.processing().set_upload_url_maker([&s3](const std::string& key) { return s3.presign(key); });
  server.processing().set_object_check([&s3](const std::string& key) { return s3.object(key).has_value(); });
  sign_in(kUser);
  std::string audio(1u << 20, '\0');
  // Fills the megabyte with a pattern that repeats every 251 bytes: 0, 31, 62 and so on up to 248,
  // then 279 mod 251 = 28. As 251 is prime, the pattern does not line up with blocks of a power of
  // two, so a block lost, doubled or swapped on the way changes the content. Zero bytes and values
  // above 127 occur too.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 31 % 251);
  add_recording("rec-1", audio);
  EXPECT_FALSE(attempt("rec-1"));
  EXPECT_EQ(item("rec-1").status, StatusUnggah::memproses) << item("rec-1").error_message.value_or("");
  ASSERT_TRUE(item("rec-1").file_key);
  EXPECT_EQ(s3.object(*item("rec-1").file_key), audio);

  // An address whose signature does not match is refused by the server.
  server.processing().set_upload_url_maker([&s3](const std::string& key) {
    std::string url = s3.presign(key);
    // Replaces the last character of the address with a different one: a final '0' becomes '1',
    // and anything else becomes '0'. The address stays well formed and of the same length, so only
    // the server's check can refuse it.
    url.back() = url.back() == '0' ? '1' : '0';
    return url;
  });
  add_recording("rec-2");
  EXPECT_FALSE(attempt("rec-2"));
  EXPECT_EQ(item("rec-2").error_message, std::string(kPutFailedText));
  // A file key is kept only once its PUT went through. Had it been kept here, the next attempt
  // would skip the upload and ask for the processing of audio that is not there.
  EXPECT_EQ(item("rec-2").file_key, std::nullopt);
}

TEST_F(UploadItest, KeepingLocalAudioLeavesTheFilesAndSkipsWhatIsNotThere) {
  sign_in(kUser);
  host.keep_local = true;
  add_recording("rec-1");
  EXPECT_FALSE(attempt("rec-1"));
  // No live session: neither the close nor the live transcript.
  EXPECT_EQ(backend_calls().size(), 3u);
  EXPECT_EQ(item("rec-1").status, StatusUnggah::memproses);
  EXPECT_TRUE(index.lock()->find("rec-1")->berkas_ada);
  EXPECT_TRUE(std::filesystem::exists(tmp / "rec-1.ogg"));
}

TEST_F(UploadItest, AnAttemptResumesFromWhatTheLastOneLeft) {
  sign_in(kUser);
  add_recording("rec-1");
  // First attempt: the meeting exists, then the upload address fails.
  server.script("POST", kRecordApi, Reply::error(503, "", "Sibuk."));
  EXPECT_FALSE(attempt("rec-1"));
  ASSERT_TRUE(item("rec-1").meeting_id);
  EXPECT_EQ(item("rec-1").file_key, std::nullopt);
  // Second: no new meeting; the audio is stored, then processing fails without
  // a word about the audio.
  server.clear_log();
  const std::string meeting_id = *item("rec-1").meeting_id;
  server.script("POST", process_path(meeting_id), Reply::error(503, "", "Antrean penuh."));
  EXPECT_FALSE(attempt("rec-1"));
  EXPECT_EQ(backend_calls(), (std::vector<std::string>{"POST /api/desktop/v1/record", "POST " + process_path(meeting_id)}));
  ASSERT_TRUE(item("rec-1").file_key);
  // The two failures at different steps add up: the count belongs to the item, and getting further
  // than the last time does not reset it.
  EXPECT_EQ(item("rec-1").percobaan, 2u);
  // Third: straight to processing with the stored key; the audio is not sent again.
  server.clear_log();
  EXPECT_FALSE(attempt("rec-1"));
  EXPECT_EQ(backend_calls(), (std::vector<std::string>{"POST " + process_path(meeting_id)}));
  // Counts over all three attempts, because clearing the backend's log leaves the storage's own
  // list alone. The single PUT is the second attempt's.
  EXPECT_EQ(storage.puts().size(), 1u);
  EXPECT_EQ(server.requests()[0].json(), (Json{{"fileKey", *item("rec-1").file_key}}));
  EXPECT_EQ(item("rec-1").status, StatusUnggah::memproses);
}

TEST_F(UploadItest, AResumedProcessThatSaysTheAudioIsGoneDropsTheKey) {
  sign_in(kUser);
  add_recording("rec-1");
  host.keep_local = true;
  // An attempt that stored the key and then failed: its key stays.
  auto first_meeting = [&] { return *item("rec-1").meeting_id; };
  // This first failure only serves to learn the meeting's id. The process path contains it, so the
  // next reply cannot be scripted before a meeting exists.
  server.script("POST", kRecordApi, Reply::error(503, "", "Sibuk."));
  EXPECT_FALSE(attempt("rec-1"));
  // The second attempt stores the audio itself and then gets this answer. Since it has just seen
  // its own PUT succeed, it does not give up the key; only an attempt that started with a key from
  // earlier does.
  server.script("POST", process_path(first_meeting()), Reply::error(500, "", "Audio hilang"));
  EXPECT_FALSE(attempt("rec-1"));
  ASSERT_TRUE(item("rec-1").file_key) << "not resumed: the key just stored stays";
  // The same answer to an attempt that resumed with the key drops it...
  server.script("POST", process_path(first_meeting()), Reply::error(500, "", "Audio hilang"));
  EXPECT_FALSE(attempt("rec-1"));
  EXPECT_EQ(item("rec-1").file_key, std::nullopt);
  EXPECT_EQ(item("rec-1").error_code, "TRANSIENT_FAILED");
  // ...so the next one asks for a new address and uploads the audio again.
  server.clear_log();
  EXPECT_FALSE(attempt("rec-1"));
  EXPECT_EQ(server.count("POST", kRecordApi), 1u);
  // One PUT from the second attempt and one from the fourth. The third resumed with the stored key
  // and sent no audio.
  EXPECT_EQ(storage.puts().size(), 2u);
  EXPECT_EQ(item("rec-1").status, StatusUnggah::memproses);
}

TEST_F(UploadItest, AMeetingDeletedOnTheBackendIsMadeAgainByTheNextAttempt) {
  struct Case {
    const char* name;
    std::optional<std::string> file_key;  // the audio was stored before the meeting went
  };
  // An id the backend has never issued, so requests that name it are answered with "not found", as
  // they would be for a meeting that was deleted.
  const std::string gone = "6d656574-0000-4000-8000-00000000dead";
  sign_in(kUser);
  for (const Case& c : {Case{"before the audio", std::nullopt}, Case{"after the audio", "rekaman/lama/1.ogg"}}) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("rec-") + (c.file_key ? "b" : "a");
    add_recording(id, std::string(200'000, 'o'), kLiveSession);
    {
      // Puts the item into the state an earlier attempt would have left. The lock is held only for
      // this block, since the attempt needs the queue itself.
      auto q = queue.lock();
      q->find(id)->meeting_id = gone;
      q->find(id)->file_key = c.file_key;
    }
    server.clear_log();
    EXPECT_FALSE(attempt(id));
    // The step that discovers the loss depends on where the attempt resumes: without a key it is
    // the request for an upload address, with a key it is the process request.
    EXPECT_EQ(server.count("POST", c.file_key ? process_path(gone) : std::string(kRecordApi)), 1u);
    EXPECT_EQ(item(id).status, StatusUnggah::menunggu_unggah);
    EXPECT_EQ(item(id).error_message, std::string(default_error_text(AppErrorCode::not_found)));
    // All three references go together, as the key and the live session belong to the lost
    // meeting. Keeping one of them would tie the next attempt to something the new meeting does
    // not have.
    EXPECT_EQ(item(id).meeting_id, std::nullopt);
    EXPECT_EQ(item(id).file_key, std::nullopt);
    EXPECT_EQ(item(id).live_session_id, std::nullopt) << "the live session went with its meeting";

    server.clear_log();
    const auto puts = storage.puts().size();
    EXPECT_FALSE(attempt(id));
    EXPECT_EQ(item(id).status, StatusUnggah::memproses);
    ASSERT_TRUE(item(id).meeting_id);
    const std::string made = *item(id).meeting_id;
    EXPECT_NE(made, gone);
    // Neither a close nor a live transcript is sent this time although the recording began with a
    // live session, because its id was dropped with the meeting. The audio is uploaded again under
    // the new meeting.
    EXPECT_EQ(backend_calls(), (std::vector<std::string>{"POST /api/desktop/v1/meetings", "POST /api/desktop/v1/record",
                                                         "POST " + process_path(made)}));
    EXPECT_EQ(storage.puts().size(), puts + 1);
    EXPECT_EQ(server.requests_to("POST", process_path(made))[0].json(), (Json{{"fileKey", *item(id).file_key}}));
  }
}

TEST_F(UploadItest, FailuresAreClassifiedAndRecorded) {
  // One way for an attempt to fail: `script` prepares the servers, and the other fields are what
  // the queue item must hold afterwards. Each case uses a new recording, so the expected count is
  // 1 and not a running total.
  struct Case {
    const char* name;
    std::function<void(UploadItest&)> script;
    std::optional<std::string> code;
    std::string message;
    std::uint32_t percobaan;
  };
  const std::string server_text(default_error_text(AppErrorCode::server));
  // Three groups of outcome. For 402 and the retry limit the backend's own message is kept, while
  // for 503 and 429 a default text replaces it. A successful answer that lacks a usable field
  // gives a fixed text and no code; an id such as "../me" counts as lacking. Storage refusals
  // count as transient, and 413 has a text of its own.
  const Case cases[] = {
      {"server error", [](UploadItest& t) { t.server.script("POST", kRecordApi, Reply::error(503, "", "x")); },
       "TRANSIENT_FAILED", server_text, 1},
      {"rate limited", [](UploadItest& t) { t.server.script("POST", kRecordApi, Reply::error(429, "", "")); },
       "PROVIDER_BILLING", std::string(default_error_text(AppErrorCode::rate_limited)), 1},
      {"quota", [](UploadItest& t) { t.server.script("POST", kRecordApi, Reply::error(402, "", "Kuota habis.")); },
       "QUOTA_EXCEEDED", "Kuota habis.", 1},
      {"retry limit",
       [](UploadItest& t) {
         t.server.script("POST", kRecordApi, Reply::error(409, "RETRY_LIMIT_REACHED", "Batas tercapai."));
       },
       "RETRY_LIMIT_REACHED", "Batas tercapai.", 1},
      {"no meeting id",
       [](UploadItest& t) { t.server.script("POST", kMeetingsApi, Reply::json(201, Json{{"id", "../me"}})); },
       std::nullopt, std::string(kNoMeetingIdText), 1},
      {"no upload url",
       [](UploadItest& t) { t.server.script("POST", kRecordApi, Reply::json(200, Json{{"fileKey", "k"}})); },
       std::nullopt, std::string(kNoUploadUrlText), 1},
      {"no file key",
       [](UploadItest& t) {
         // The address itself is valid and signed, so the missing key alone is what ends the
         // attempt.
         t.server.script("POST", kRecordApi, Reply::json(200, Json{{"uploadUrl", t.storage.presign("k")}}));
       },
       std::nullopt, std::string(kNoFileKeyText), 1},
      {"plain http address",
       [](UploadItest& t) {
         // The message is the general server text, not the one for a failed PUT, which tells this
         // refusal of an unencrypted address apart from the storage cases below.
         t.server.script("POST", kRecordApi, Reply::json(200, Json{{"uploadUrl", "http://127.0.0.1/x"}, {"fileKey", "k"}}));
       },
       "TRANSIENT_FAILED", server_text, 1},
      {"storage 413", [](UploadItest& t) { t.storage.fail_next(StandinStorage::Fault::too_large); },
       "TRANSIENT_FAILED", std::string(kTooLargeText), 1},
      {"storage 500", [](UploadItest& t) { t.storage.fail_next(StandinStorage::Fault::server_error); },
       "TRANSIENT_FAILED", std::string(kPutFailedText), 1},
      {"expired address",
       [](UploadItest& t) {
         // A lifetime of minus one second makes an address that has already expired when it is
         // handed out, so the storage refuses the PUT without any waiting in the test.
         t.server.processing().set_upload_url_maker([&t](const std::string& k) { return t.storage.presign(k, -1s); });
       },
       "TRANSIENT_FAILED", std::string(kPutFailedText), 1},
  };
  sign_in(kUser);
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "rec-" + std::to_string(++n);
    add_recording(id);
    c.script(*this);
    EXPECT_FALSE(attempt(id)) << c.name;
    const auto it = item(id);
    EXPECT_EQ(it.status, StatusUnggah::menunggu_unggah) << c.name;
    EXPECT_EQ(it.error_code, c.code) << c.name;
    EXPECT_EQ(it.error_message, c.message) << c.name;
    EXPECT_EQ(it.percobaan, c.percobaan) << c.name;
    EXPECT_EQ(index.lock()->find(id)->status, StatusRekaman::menunggu_unggah) << c.name;
    // The servers did answer in each of these cases, so none of them may be taken for a lost
    // connection.
    EXPECT_TRUE(host.online) << c.name;
    // Puts the normal addresses back after each case, so that one which replaced the maker leaves
    // nothing behind for whatever runs next.
    server.processing().set_upload_url_maker([this](const std::string& key) { return storage.presign(key); });
  }
}

TEST_F(UploadItest, OfflineFailuresAreNotCountedAndOnlyTheBackendOnesClearTheOnlineFlag) {
  sign_in(kUser);
  add_recording("rec-1");
  // The backend does not answer: the shared client's 15 s run out.
  Reply hang;
  hang.hang = true;
  server.script("POST", kRecordApi, hang);
  auto done = start(worker.upload_one(item("rec-1"), *session.current_user_id()));
  // The clock may move only once the request has arrived and the client is waiting for its answer.
  // An earlier jump could pass before the time limit had started to run, and the attempt would
  // then hang.
  ASSERT_TRUE(drive_until([&] { return server.count("POST", kRecordApi) >= 1; }));
  trt.settle(20ms);
  trt.advance(15s);
  ASSERT_TRUE(drive_until([&] { return done->has_value(); }));
  EXPECT_TRUE(**done) << "offline";
  EXPECT_FALSE(host.online);
  EXPECT_EQ(item("rec-1").error_code, "NETWORK_INTERRUPTED");
  EXPECT_EQ(item("rec-1").percobaan, 0u);

  // A PUT that stalls is cut by the stall limit: offline too, but it says
  // nothing about the backend, whose flag stays on.
  host.online = true;
  storage.fail_next(StandinStorage::Fault::stall);
  // No virtual time is advanced for this failure: offline attempts are not counted, so the helper
  // returns as soon as the storage client's real two seconds without progress are over.
  EXPECT_TRUE(attempt("rec-1"));
  EXPECT_TRUE(host.online);
  EXPECT_EQ(item("rec-1").error_code, "NETWORK_INTERRUPTED");
  EXPECT_EQ(item("rec-1").percobaan, 0u);
  // Only the second attempt got as far as a PUT. The first one was stopped at the request for the
  // address.
  ASSERT_EQ(storage.puts().size(), 1u);
  EXPECT_EQ(storage.puts()[0].status, 0) << "never answered";
}

TEST_F(UploadItest, ASlowButSteadyUploadOutlastsTheStallLimit) {
  sign_in(kUser);
  const std::string audio(30u << 20, 'a');
  // 30 MiB read at 5 MiB per second takes about 6 s, against a stall limit of 2 s. If the limit
  // were applied to the whole transfer and not to the time without progress, this upload would be
  // cut.
  add_recording("rec-1", audio);
  // About 6 s for 30 MB: three times the stall limit of this client.
  storage.set_read_rate(5u << 20);
  const auto began = std::chrono::steady_clock::now();
  auto done = start(worker.upload_one(item("rec-1"), *session.current_user_id()));
  // The bound is raised from the usual ten seconds, which would leave a slow machine little room
  // beyond the six the transfer needs.
  ASSERT_TRUE(drive_until([&] { return done->has_value(); }, 60000ms));
  // Guards the test itself: a transfer faster than planned would prove nothing about the limit.
  // Four seconds is still twice the limit and leaves some slack below the expected six.
  EXPECT_GT(std::chrono::steady_clock::now() - began, 4s);
  EXPECT_FALSE(**done);
  EXPECT_EQ(item("rec-1").status, StatusUnggah::memproses) << item("rec-1").error_message.value_or("");
  ASSERT_TRUE(item("rec-1").file_key);
  EXPECT_EQ(storage.object(*item("rec-1").file_key)->size(), audio.size());
}

TEST_F(UploadItest, AnEmptyAudioFileFailsAtOnceWithoutAPause) {
  sign_in(kUser);
  add_recording("rec-1", "");
  auto done = start(worker.upload_one(item("rec-1"), *session.current_user_id()));
  // The clock is not advanced here, unlike in `attempt`, so reaching the end shows that no pause
  // followed. The failure is still counted, since waiting cannot bring the audio back.
  ASSERT_TRUE(drive_until([&] { return done->has_value(); }));
  EXPECT_EQ(item("rec-1").error_code, "AUDIO_NOT_FOUND");
  EXPECT_EQ(item("rec-1").error_message, std::string(kAudioNotFoundText));
  EXPECT_EQ(item("rec-1").percobaan, 1u);
  EXPECT_TRUE(backend_calls().empty());
}

TEST_F(UploadItest, ASessionChangeMidAttemptAbandonsItUncounted) {
  sign_in(kUser);
  add_recording("rec-1");
  Reply slow = Reply::json(201, Json{{"id", "6d656574-0000-4000-8000-0000000000aa"}});
  // Holds the answer back long enough for the other user's session to be installed while the
  // request is open.
  slow.delay = 300ms;
  server.script("POST", kMeetingsApi, slow);
  auto done = start(worker.upload_one(item("rec-1"), *session.current_user_id()));
  ASSERT_TRUE(drive_until([&] { return server.count("POST", kMeetingsApi) >= 1; }));
  // Another user signs in while the meeting request is on its way.
  const auto b_tokens = server.auth().issue("user-b");
  StoredSession b{b_tokens.access_token, b_tokens.refresh_token, trt.time().now_epoch_ms() + 3'600'000, "",
                  b_tokens.device_id, UserInfo{"user-b", std::nullopt, "Budi"}};
  auto installed = start(session.install_session(b));
  ASSERT_TRUE(drive_until([&] { return done->has_value(); }));
  EXPECT_FALSE(**done);
  // Nothing of A's upload went out with B's token.
  for (const auto& r : server.requests()) {
    // Checks each logged request by the token it carried. A's item finishing its remaining steps
    // under B's session would show up here even if every call had succeeded.
    if (r.bearer() == b_tokens.access_token) ADD_FAILURE() << r.method << " " << r.path;
  }
  EXPECT_TRUE(storage.puts().empty());
  EXPECT_EQ(item("rec-1").status, StatusUnggah::menunggu_unggah);
  // Abandoning puts the item back to waiting with no count and no error, so A's next session
  // starts on it as if this attempt had not been made.
  EXPECT_EQ(item("rec-1").percobaan, 0u);
  EXPECT_EQ(item("rec-1").error_code, std::nullopt);
}

// Signing out revokes the token a request of the upload is already carrying;
// the refusal that then comes back is the sign-out's doing, not a failure of
// the recording. A session the backend itself ended still counts.
TEST_F(UploadItest, ARefusalBroughtOnBySigningOutMidRequestIsNotCounted) {
  // Who ended the session decides the outcome, not the refusal itself, which is the same 401 in
  // all three cases.
  struct Case {
    const char* name;
    bool signs_out;
    bool next_user_signs_in;
    std::uint32_t percobaan;
  };
  const Case cases[] = {
      {"signed out", true, false, 0},
      {"signed out, and the next person signed in", true, true, 0},
      {"the backend ended the session", false, false, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(kUser);
    const std::string id = "rec-" + std::to_string(++n);
    add_recording(id);
    // The log is shared by all rounds of the loop, so the arrival of this round's request is
    // recognised by a rise above this number.
    const std::size_t sent = server.count("POST", kMeetingsApi);
    Reply refused = Reply::error(401, "TOKEN_REVOKED", "Sesi berakhir.");
    refused.delay = 300ms;
    // Twice for the backend's own end: the retry after the refresh is refused too.
    server.script("POST", kMeetingsApi, refused, c.signs_out ? 1 : 2);
    auto done = start(worker.upload_one(item(id), *session.current_user_id()));
    ASSERT_TRUE(drive_until([&] { return server.count("POST", kMeetingsApi) > sent; }));
    if (c.signs_out) {
      // Not waited for: the sign-out has to overlap with the upload's request, whose refusal is
      // still on its way.
      trt.spawn(session.remove_session());
      if (c.next_user_signs_in) sign_in("user-b");
    }
    // The two outcomes end differently. An abandoned attempt returns at once, while a counted one
    // first sits in its pause, which then has to be let pass.
    ASSERT_TRUE(drive_until([&] { return done->has_value() || item(id).percobaan > 0; }));
    if (!done->has_value()) trt.advance(60s);
    ASSERT_TRUE(drive_until([&] { return done->has_value(); }));
    const auto it = item(id);
    EXPECT_EQ(it.percobaan, c.percobaan);
    EXPECT_EQ(it.status, StatusUnggah::menunggu_unggah);
    EXPECT_EQ(it.error_code, c.percobaan ? std::optional<std::string>("TRANSIENT_FAILED") : std::nullopt);
    EXPECT_TRUE(host.notifications.empty());
  }
}

TEST_F(UploadItest, AfterASessionChangeTheWorkerShowsOnlyTheNewUsersItems) {
  sign_in(kUser);
  add_recording("rec-1");
  // Atomic because the route's handler runs on the server's side while the test thread sets the
  // flag.
  std::atomic<bool> b_signed_in{false};
  // A's meeting request is answered only once B has signed in.
  server.route("POST", kMeetingsApi, [&b_signed_in](const standin::Request&) {
    // The handler gives up waiting after five seconds, so a test that fails before setting the
    // flag does not leave the server blocked.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!b_signed_in && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    return Reply::json(201, Json{{"id", "6d656574-0000-4000-8000-0000000000aa"}});
  });
  running = trt.spawn(worker.run());
  ASSERT_TRUE(drive_until([&] { return server.count("POST", kMeetingsApi) >= 1; }));
  sign_in("user-b");
  // Taken after B's sign-in and before A's request is let go. Lists sent while A was signed in
  // rightly contain A's recording; only the later ones are checked.
  const std::size_t before = events.payloads("upload:changed").size();
  b_signed_in = true;
  ASSERT_TRUE(drive_until([&] { return events.payloads("upload:changed").size() > before; }));
  const auto payloads = events.payloads("upload:changed");
  for (std::size_t i = before; i < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i], "[]") << "B sees none of A's recordings";
  }
  EXPECT_EQ(item("rec-1").status, StatusUnggah::menunggu_unggah);
}

TEST_F(UploadItest, TheCloseIsLeftToTheLiveControllerWhileItOwesOne) {
  sign_in(kUser);
  add_recording("rec-1", std::string(1000, 'x'), kLiveSession);
  host.owed_close = kLiveSession;
  EXPECT_FALSE(attempt("rec-1"));
  for (const auto& call : backend_calls()) EXPECT_EQ(call.find("/close"), std::string::npos) << call;
  EXPECT_EQ(item("rec-1").status, StatusUnggah::memproses);
}

TEST_F(UploadItest, TheWorkerBacksOffThenGivesUpWithOneNotification) {
  sign_in(kUser);
  add_recording("rec-1");
  // Five failures are prepared although three attempts are expected. If the worker went on after
  // the third, the extra attempts would fail too and be seen as further PUTs, not end in a
  // success.
  storage.fail_next(StandinStorage::Fault::server_error, 5);
  running = trt.spawn(worker.run());
  const auto puts = [&](std::size_t n) { return drive_until([&] { return storage.puts().size() >= n; }); };
  ASSERT_TRUE(puts(1));
  ASSERT_TRUE(drive_until([&] { return item("rec-1").percobaan == 1; }));
  // The first pause is 3 s: at 2.9 s nothing may have been sent, and the last 0.1 s releases the
  // second attempt. The same is done below for the second pause of 10 s, with 9.9 s and 0.1 s.
  trt.advance(2900ms);
  // Gives an attempt that started too early real time to reach the storage. Without this wait the
  // check below could pass simply because the request was still on its way.
  trt.settle(50ms);
  EXPECT_EQ(storage.puts().size(), 1u) << "still pausing";
  trt.advance(100ms);
  ASSERT_TRUE(puts(2));
  ASSERT_TRUE(drive_until([&] { return item("rec-1").percobaan == 2; }));
  trt.advance(9900ms);
  trt.settle(50ms);
  EXPECT_EQ(storage.puts().size(), 2u);
  trt.advance(100ms);
  ASSERT_TRUE(puts(3));
  ASSERT_TRUE(drive_until([&] { return item("rec-1").status == StatusUnggah::gagal_unggah; }));
  trt.advance(600s);
  trt.settle(50ms);
  EXPECT_EQ(storage.puts().size(), 3u) << "no attempt after the third";
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications[0],
            (std::pair<std::string, std::string>{"Unggah rekaman gagal",
                                                 "Rapat rec-1 gagal diunggah. Rekaman aman di komputer ini."}));
  EXPECT_TRUE(host.minutes_notice_meetings.empty()) << "a failed upload's notice is no minutes notice";
  // Three attempts with one check before and one after each make six. Further checks are allowed,
  // so the bound is a lower one.
  EXPECT_GE(host.update_checks, 6) << "before and after each upload";
}

TEST_F(UploadItest, AnAttemptBrokenByAnExceptionIsCountedAndTriedAgain) {
  sign_in(kUser);
  add_recording("rec-1", std::string(200'000, 'o'), kLiveSession);
  // The check of the owed close comes after the meeting has been made, so the exception breaks an
  // attempt that already has something to resume from.
  host.close_checks_throwing = 1;
  running = trt.spawn(worker.run());
  // The list does not go on saying it uploads.
  const auto listed_waiting = [&] {
    // Looks at the latest list only. Both the queue and what was last sent to the interface have
    // to be back at waiting; an item corrected without an event would still be shown as uploading.
    const auto lists = events.payloads("upload:changed");
    return !lists.empty() && lists.back().find(R"("status":"menunggu_unggah")") != std::string::npos;
  };
  ASSERT_TRUE(drive_until([&] { return item("rec-1").percobaan == 1 && listed_waiting(); }))
      << "left " << status_unggah_text(item("rec-1").status);
  EXPECT_EQ(item("rec-1").status, StatusUnggah::menunggu_unggah);
  EXPECT_EQ(item("rec-1").error_code, "TRANSIENT_FAILED");
  EXPECT_EQ(item("rec-1").error_message, std::string(default_error_text(AppErrorCode::server)));
  // After the first counted pause it goes on where it was.
  trt.advance(3s);
  ASSERT_TRUE(drive_until([&] { return item("rec-1").status == StatusUnggah::memproses; }));
  // One meeting over both attempts: the id from the broken one had already been stored in the
  // queue and was used again.
  EXPECT_EQ(server.count("POST", kMeetingsApi), 1u);
  EXPECT_TRUE(host.notifications.empty());
}

TEST_F(UploadItest, TheWorkerTakesTheOldestWaitingItemOfTheSignedInUserOnly) {
  sign_in(kUser);
  add_recording("rec-old");
  // Queued between the two others, so a worker that ignored the owner would reach it before
  // "rec-new".
  add_recording("rec-other", std::string(100, 'x'), std::nullopt, "user-b");
  add_recording("rec-new");
  running = trt.spawn(worker.run());
  // Waiting for the last item makes the check on the other user's meaningful: by now the worker
  // has gone past it.
  ASSERT_TRUE(drive_until([&] { return item("rec-new").status == StatusUnggah::memproses; }));
  const auto metas = server.requests_to("POST", kMeetingsApi);
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0].json()["title"], "Rapat rec-old");
  EXPECT_EQ(item("rec-other").status, StatusUnggah::menunggu_unggah);
}

TEST_F(UploadItest, PollingFollowsProcessingUntilTheMinutesAreReady) {
  sign_in(kUser);
  add_recording("rec-1");
  add_recording("rec-2");
  EXPECT_FALSE(attempt("rec-1"));
  EXPECT_FALSE(attempt("rec-2"));
  const std::string gone = *item("rec-2").meeting_id;
  // Only the first status request for this meeting is answered so. No more are needed, because the
  // item is gone after that pass.
  server.script("GET", status_path(gone), Reply::error(404, "NOT_FOUND", "Tidak ada."));
  events.clear();
  const auto pass = [&] {
    auto done = start(worker.poll_processing(*session.current_user_id()));
    EXPECT_TRUE(drive_until([&] { return done->has_value(); }));
  };
  pass();  // queued; the meeting the backend no longer knows leaves the queue
  EXPECT_EQ(queue.lock()->find("rec-2"), nullptr);
  EXPECT_EQ(item("rec-1").processing_stage, "queued");
  // The backend's model moves on by one stage with each status request, so the number of passes
  // decides what is seen: queued at the first, summarizing with 80 at the third, finished at the
  // fourth.
  pass();
  pass();
  EXPECT_EQ(item("rec-1").processing_stage, "summarizing");
  EXPECT_EQ(item("rec-1").processing_progress, 80);
  pass();
  EXPECT_EQ(item("rec-1").status, StatusUnggah::selesai);
  EXPECT_EQ(item("rec-1").processing_progress, 100);
  pass();  // nothing left to follow
  const std::string meeting = *item("rec-1").meeting_id;
  EXPECT_EQ(events.payloads("meeting:ready"),
            (std::vector<std::string>{R"({"meeting_id":")" + meeting + R"(","judul":"Rapat rec-1"})"}));
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications[0].first, "Notulen Rapat rec-1 siap");
  EXPECT_EQ(host.notifications[0].second, "Klik untuk membuka ringkasan, keputusan, dan aksi.");
  EXPECT_EQ(host.minutes_notice_meetings, std::vector<std::string>{meeting}) << "its click opens this meeting";
  // Four requests for five passes. A finished item is not asked about again, which also keeps the
  // notice and the event to one each.
  EXPECT_EQ(server.count("GET", status_path(meeting)), 4u);
}

// Another person signs in while the status of the first one's meeting is on
// its way: its answer is not shown to them (no "minutes ready" notice with the
// first person's title); the meeting is followed again at its owner's next poll.
TEST_F(UploadItest, APollsAnswerIsNotToldToAPersonWhoSignedInMeanwhile) {
  // Kept from the first sign-in, because the poll has to go on for the user it was started for
  // when the session has changed in the meantime.
  const CurrentUser a = sign_in(kUser);
  add_recording("rec-1");
  EXPECT_FALSE(attempt("rec-1"));
  const std::string meeting = *item("rec-1").meeting_id;
  Reply ready = Reply::json(200, Json{{"status", "completed"}, {"stage", "done"}, {"progress", 100}});
  ready.delay = 300ms;
  server.script("GET", status_path(meeting), ready);
  events.clear();
  auto done = start(worker.poll_processing(a));
  ASSERT_TRUE(drive_until([&] { return server.count("GET", status_path(meeting)) == 1; }));
  sign_in("user-b");
  ASSERT_TRUE(drive_until([&] { return done->has_value(); }));
  EXPECT_TRUE(host.notifications.empty());
  EXPECT_TRUE(events.payloads("meeting:ready").empty());
  // The answer is dropped whole: were the item marked as finished without a notice, its owner
  // would never be told that the minutes are ready.
  EXPECT_EQ(item("rec-1").status, StatusUnggah::memproses);

  const CurrentUser again = sign_in(kUser);
  server.script("GET", status_path(meeting), Reply::json(200, Json{{"status", "completed"}, {"stage", "done"}, {"progress", 100}}));
  auto second = start(worker.poll_processing(again));
  ASSERT_TRUE(drive_until([&] { return second->has_value(); }));
  EXPECT_EQ(item("rec-1").status, StatusUnggah::selesai);
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications[0].first, "Notulen Rapat rec-1 siap");
}

// A refusal or a "not found" that comes back after the user signed out, or
// another person signed in, is not acted on: no expired notice, and the first
// person's item stays for their next poll.
TEST_F(UploadItest, APollsFailureIsNotActedOnAfterItsUserChanged) {
  struct Case {
    const char* what;
    Reply reply;
    bool another_signs_in;
  };
  // Both answers normally have an effect, a notice of the ended session or the removal of the
  // item. That makes it visible if one is acted on for the wrong person.
  const Reply refused = Reply::error(401, "UNAUTHORIZED", "Sesi berakhir");
  const Reply not_found = Reply::error(404, "NOT_FOUND", "Rapat tidak ditemukan");
  for (Case c : {Case{"refused, another person", refused, true}, Case{"not found, another person", not_found, true},
                 Case{"refused, signed out", refused, false}, Case{"not found, signed out", not_found, false}}) {
    SCOPED_TRACE(c.what);
    host.expired = 0;
    const CurrentUser a = sign_in(kUser);
    add_recording("rec-1");
    EXPECT_FALSE(attempt("rec-1"));
    const auto before = item("rec-1");
    const std::string path = status_path(*before.meeting_id);
    // The request is recognised by one more entry for this path than before, whatever the log
    // already holds.
    const auto asked = server.count("GET", path);
    c.reply.delay = 300ms;
    server.script("GET", path, c.reply);
    auto done = start(worker.poll_processing(a));
    ASSERT_TRUE(drive_until([&] { return server.count("GET", path) == asked + 1; }));
    if (c.another_signs_in) {
      sign_in("user-b");
    } else {
      trt.run(session.remove_session(), 5000ms);
    }
    ASSERT_TRUE(drive_until([&] { return done->has_value(); }));
    EXPECT_EQ(host.expired, 0);
    // Looked up directly because `item` does not check for a missing entry. An item wrongly
    // removed is then reported as a failure and does not crash the test.
    if (queue.lock()->find("rec-1")) {
      EXPECT_EQ(item("rec-1"), before);
    } else {
      ADD_FAILURE() << "the item left the queue";
    }
    // Each round uses the id "rec-1" again, so the queue and the index are emptied to keep `find`
    // from returning the last round's entry.
    queue.lock()->items().clear();
    index.lock()->entries().clear();
  }
}

TEST_F(UploadItest, PollingFailuresLeaveTheItemAndTellTheRightParty) {
  sign_in(kUser);
  add_recording("rec-1");
  EXPECT_FALSE(attempt("rec-1"));
  const std::string path = status_path(*item("rec-1").meeting_id);
  const auto before = item("rec-1");
  const auto pass = [&] {
    auto done = start(worker.poll_processing(*session.current_user_id()));
    EXPECT_TRUE(drive_until([&] { return done->has_value(); }));
  };
  server.script("GET", path, Reply::error(503, "", "x"));
  pass();
  // Compares the whole item, so a failed poll may not change the stage, the progress or the error
  // either.
  EXPECT_EQ(item("rec-1"), before);
  EXPECT_TRUE(host.online);
  // No answer at all: the online flag goes off.
  Reply hang;
  hang.hang = true;
  server.script("GET", path, hang);
  auto done = start(worker.poll_processing(*session.current_user_id()));
  // The 503 above was the first request for this path; the second is the one left hanging.
  ASSERT_TRUE(drive_until([&] { return server.count("GET", path) >= 2; }));
  trt.settle(20ms);
  trt.advance(15s);
  ASSERT_TRUE(drive_until([&] { return done->has_value(); }));
  EXPECT_FALSE(host.online);
  EXPECT_EQ(item("rec-1"), before);
  // A session the backend ended: the user is told.
  host.online = true;
  // Ends the session on the backend only, while the client still holds its tokens. The next poll
  // is therefore refused, and the host has to be told once.
  server.auth().revoke_user(kUser);
  pass();
  EXPECT_EQ(host.expired, 1);
  EXPECT_EQ(item("rec-1"), before);
}

TEST_F(UploadItest, TheQueueListAndRetryAreTheSignedInUsersOnly) {
  EXPECT_EQ(*module.upload_queue_list(), "[]") << "signed out";
  EXPECT_EQ(module.upload_retry(Json{{"id", "rec-1"}}).error().code, AppErrorCode::unauthorized);
  sign_in(kUser);
  add_recording("rec-1");
  add_recording("rec-b", "x", std::nullopt, "user-b");
  auto listed = parse_json(*module.upload_queue_list());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["rec_id"], "rec-1");

  // An id of 65 characters is turned down as invalid input before any question of whose it is.
  // Another user's existing id gives "not found", the same as one that does not exist, so the
  // answer does not reveal it.
  EXPECT_EQ(module.upload_retry(Json{{"id", std::string(65, 'a')}}).error(),
            app_error_new(AppErrorCode::invalid_input, "Pengaturan tidak valid."));
  EXPECT_EQ(module.upload_retry(Json{{"id", "rec-b"}}).error(), app_error_new(AppErrorCode::not_found, "Data tidak ditemukan."));

  {
    // The lock has to be released before the retry below, which takes the same queue.
    auto q = queue.lock();
    auto* it = q->find("rec-1");
    it->status = StatusUnggah::gagal_unggah;
    it->percobaan = 3;
    it->error_code = "TRANSIENT_FAILED";
    it->file_key = "k";
  }
  events.clear();
  EXPECT_EQ(*module.upload_retry(Json{{"id", "rec-1"}}), "null");
  EXPECT_EQ(item("rec-1").status, StatusUnggah::menunggu_unggah);
  EXPECT_EQ(item("rec-1").percobaan, 0u);
  EXPECT_EQ(item("rec-1").error_code, std::nullopt);
  EXPECT_EQ(item("rec-1").file_key, "k") << "resumes with its key";
  EXPECT_EQ(events.payloads("upload:changed").size(), 1u);
  bool woken = false;
  // The waiter starts after the retry has raised the signal. It still gets through at once, so a
  // wake-up sent while the worker is busy with something else is not lost.
  trt.spawn([](rt::Notify& n, bool& w) -> rt::Task<void> {
    co_await n.wait();
    w = true;
  }(wakeup, woken));
  EXPECT_TRUE(woken);

  // A queue that cannot be saved keeps the change in memory and says so.
  files.break_op(testing_support::FsOp::rename);
  queue.lock()->find("rec-1")->percobaan = 2;
  EXPECT_EQ(module.upload_retry(Json{{"id", "rec-1"}}).error(),
            app_error_new(AppErrorCode::server, "Gagal mengulang unggahan."));
  // The reset stays although the command reported an error: the worker can still take the item up
  // in this run.
  EXPECT_EQ(item("rec-1").percobaan, 0u);
}

TEST_F(UploadItest, RetryProcessAsksTheBackendAgainWithTheLowerCaseId) {
  sign_in(kUser);
  add_recording("rec-1");
  EXPECT_FALSE(attempt("rec-1"));
  const std::string id = *item("rec-1").meeting_id;
  {
    // Sets up a recording whose upload succeeded but whose processing failed, the state this
    // command is meant for. The block ends the lock before the command runs.
    auto q = queue.lock();
    q->find("rec-1")->status = StatusUnggah::gagal_proses;
    q->find("rec-1")->error_code = "no_speech";
  }
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto answer = trt.run(module.meeting_retry_process(Json{{"id", upper}}), 5000ms);
  ASSERT_OK(answer);
  EXPECT_EQ(server.count("POST", transcribe_path(id)), 1u);
  EXPECT_EQ(server.requests_to("POST", transcribe_path(id))[0].body, "{}");
  EXPECT_EQ(item("rec-1").status, StatusUnggah::memproses);
  // Counted apart from the upload's `percobaan`, which concerns only sending the audio.
  EXPECT_EQ(item("rec-1").retry_count, 1u);
  EXPECT_EQ(item("rec-1").processing_stage, "queued");
  EXPECT_EQ(item("rec-1").error_code, "no_speech") << "kept until the next status";

  server.clear_log();
  // One character short, the id is no longer a valid one. It is refused locally, which the empty
  // request log confirms.
  EXPECT_EQ(trt.run(module.meeting_retry_process(Json{{"id", id.substr(1)}}), 5000ms).error().code,
            AppErrorCode::not_found);
  EXPECT_TRUE(server.requests().empty());
  // The backend's refusal comes back as it is.
  server.script("POST", transcribe_path(id), Reply::error(409, "RETRY_LIMIT_REACHED", "Batas proses ulang tercapai."));
  EXPECT_EQ(trt.run(module.meeting_retry_process(Json{{"id", id}}), 5000ms).error(),
            app_error_new(AppErrorCode::retry_limit_reached, "Batas proses ulang tercapai."));
}

TEST_F(UploadItest, LocalRecordingsAreSummedClearedAndOpened) {
  EXPECT_EQ(*module.local_recordings_clear(), R"({"deleted":0,"freed_bytes":0})");
  // Nobody is signed in, and "rec-2" belongs to another user. The folder's summary and its
  // clearing cover all recordings on the computer, unlike the queue commands, which follow the
  // signed-in user.
  add_recording("rec-1", std::string(1000, 'a'));
  add_recording("rec-2", std::string(500, 'b'), std::nullopt, "user-b");
  add_recording("rec-3", std::string(20, 'c'));
  {
    auto idx = index.lock();
    idx->find("rec-2")->status = StatusRekaman::menunggu_unggah;
    idx->find("rec-3")->status = StatusRekaman::merekam;
  }
  ASSERT_OK(drafts.append_draft_record("rec-1", draft::LiveNyala{0}));
  // 1000 + 500 + 20 bytes give 1520: only audio is counted, not the draft log written just before.
  // One entry has the waiting status set above.
  EXPECT_EQ(*module.local_recordings_summary(), R"({"jumlah_berkas":3,"total_byte":1520,"menunggu_unggah":1})");
  // The running recording with its 20 bytes is left out, so two files and 1500 bytes go. A
  // recording still waiting for its upload is deleted as well.
  EXPECT_EQ(*module.local_recordings_clear(), R"({"deleted":2,"freed_bytes":1500})");
  EXPECT_FALSE(std::filesystem::exists(tmp / "rec-1.ogg"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "rec-1.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "rec-3.ogg")) << "a recording still running is left alone";
  EXPECT_EQ(*module.local_recordings_summary(), R"({"jumlah_berkas":1,"total_byte":20,"menunggu_unggah":0})");
  EXPECT_EQ(item("rec-2").status, StatusUnggah::menunggu_unggah) << "the queue is not changed";

  EXPECT_EQ(*trt.run(module.local_recordings_open_folder()), "null");
  EXPECT_EQ(opened, (std::vector<std::string>{tmp.path().string()}));
  open_fails = true;
  EXPECT_EQ(trt.run(module.local_recordings_open_folder()).error(),
            app_error_new(AppErrorCode::server, "Folder rekaman tidak bisa dibuka."));
}

}  // namespace
}  // namespace talvoro
