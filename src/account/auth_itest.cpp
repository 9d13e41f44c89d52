// Sign-in, restart, sign-out and the account and meeting commands end to end:
// the real HTTP client against the stand-in backend on 127.0.0.1, the
// simulated credential store, virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "build_config.h"
#include "core/src/base/file_system.h"
#include "core/src/http/http_client.h"
#include "core/src/account/pkce.h"
#include "core/src/account/token_store.h"
#include "core/src/account/web_url.h"
#include "platform/sim/sim_credential_store.h"
#include "platform/sim/sim_host_name.h"
#include "platform/sim/sim_random_source.h"
#include "src/account/api.h"
#include "src/account/auth.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/meetings_model.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro {
namespace {

using platform::CredentialFailure;
using platform::SimCredentialStore;
using testing_support::RecordingEventSink;
using testing_support::TempDir;
using testing_support::TestRuntime;

constexpr std::string_view kUser = "user-ani";
// Has to stay UUID-shaped: the meeting calls answer not_found for an id of another shape, such as
// the "../me" used further down.
const std::string kMeetingId = "3f2b8c1e-9d4a-4e7b-8c2d-1a2b3c4d5e6f";

// Writes each window call down as one line of text, so a test can compare the whole sequence and
// its order at once. A hide carries its label: hide("main") becomes "hide main".
class FakeWindows final : public AuthWindows {
 public:
  void show_main_or_onboarding() override { calls.push_back("show_main_or_onboarding"); }
  void finish_onboarding() override { calls.push_back("finish_onboarding"); }
  void bring_onboarding_forward() override { calls.push_back("bring_onboarding_forward"); }
  void show_onboarding() override { calls.push_back("show_onboarding"); }
  void hide(std::string_view label) override { calls.push_back("hide " + std::string(label)); }
  std::vector<std::string> calls;
};

// Stands in for the recording and live modules during sign-out. Only the actions leave a step; the
// question recording_running does not, so the list shows what was done and not how often it was
// asked.
class CountingRecording final : public RecordingControl {
 public:
  void stop_level_monitor() override { steps.push_back("stop_level_monitor"); }
  bool recording_running() override { return running; }
  rt::Task<void> finish_recording() override {
    steps.push_back("finish_recording");
    // Clears the flag as a real finish would, so a sign-out that asks again afterwards sees no
    // recording left to end.
    running = false;
    co_return;
  }
  void reset_live_state() override { steps.push_back("reset_live_state"); }
  void emit_upload_changed() override { steps.push_back("emit_upload_changed"); }
  std::vector<std::string> steps;
  std::atomic<bool> running{false};
};

// One run of the application's backend side; a second App on the same
// credential store and data folder is the next start.
struct App {
  // Members are built in the order they are declared below, not in the order of this list. The
  // callbacks capture this, so an App must stay where it was made; the fixture keeps it behind a
  // unique_ptr.
  App(TestRuntime& rt, std::string base_url, SimCredentialStore& store, const fs::path& data)
      : entry(device_session_entry(&store)),
        client(*http::Client::create(rt.runtime(), http::backend_client_config())),
        session(std::move(base_url), std::string(build::kVersion), client, rt.runtime(), entry,
                std::make_shared<SignOutNote>(testing_support::real_files(), data / kSignOutNoteFile)),
        net(events),
        cache(testing_support::real_files(), data / "cache"),
        auth(AuthDeps{session, net, cache, events, random, host, windows, recording,
                      [this](std::string_view url) -> Status {
                        // The address is noted before the failure is decided, so opened also holds
                        // the ones whose browser did not start.
                        opened.emplace_back(url);
                        if (browser_fails) return fail("tidak ada peramban");
                        return {};
                      },
                      [this] { return onboarding_done; }, [this] { ++catalog_refreshes; }}) {}

  // The order of these members matters: entry and client feed session, and auth uses nearly
  // everything above it. Being last, auth is built last and destroyed first.
  std::shared_ptr<platform::CredentialEntry> entry;
  std::shared_ptr<http::Client> client;
  BackendSession session;
  RecordingEventSink events;
  Connectivity net;
  ResponseCache cache;
  platform::SimRandomSource random;
  // The space is deliberate: the sign-in address has to carry this name encoded, as "Laptop+Ani".
  platform::SimHostName host{"Laptop Ani"};
  FakeWindows windows;
  CountingRecording recording;
  std::vector<std::string> opened;
  bool browser_fails = false;
  // Decides how a completed sign-in ends: true leads to finish_onboarding, false to
  // bring_onboarding_forward.
  bool onboarding_done = true;
  int catalog_refreshes = 0;
  AuthService auth;
};

// Holds what outlasts a run of the application (backend, data folder, runtime, credential store)
// beside the run itself. Replacing app alone is therefore a restart, and whatever the new run
// knows must come from the store, the folder or the backend.
class AuthEndToEnd : public ::testing::Test {
 protected:
  // The first App skips the restore and the cache binding that restart does, as the store is still
  // empty here.
  void SetUp() override {
    server.auth().set_sign_in_user(std::string(kUser));
    meetings.install();
    app = std::make_unique<App>(rt, server.base_url(), store, tmp.path());
  }

  void TearDown() override { stop_app(); }

  // Ends the tasks of a run while everything they wait on still exists.
  void stop_app() {
    if (!app) return;
    // Order matters: stop ends the service's work, the settle lets tasks that were still waiting
    // run to their end, and only then do the members they refer to go away.
    app->auth.stop();
    rt.settle(std::chrono::milliseconds(50));
    app.reset();
  }

  // Restarts the application: a new backend side on the same store and folder.
  void restart(std::string base_url = "") {
    stop_app();
    app = std::make_unique<App>(rt, base_url.empty() ? server.base_url() : base_url, store, tmp.path());
    app->session.restore_stored_session();
    app->auth.bind_cache();
  }

  // What the browser does with the sign-in address: the page answers with the
  // "talvoro://auth" link it sends the browser to.
  std::string browse(const std::string& url) {
    http::Request get;
    get.url = url;
    auto reply = rt.run(app->client->send(std::move(get)));
    EXPECT_TRUE(reply.ok());
    if (!reply.ok()) return {};
    EXPECT_EQ(reply->status, 302);
    for (const auto& [name, value] : reply->headers) {
      if (name == "Location" || name == "location") return value;
    }
    ADD_FAILURE() << "no Location";
    return {};
  }

  // Returns the first value with that name as it stands in the link, without percent-decoding, or
  // "" when the link does not parse or lacks the name. For "code=abc&state=x" and "state", the
  // first piece ends at 8 and does not match, the second starts at 9 and gives "x".
  static std::string query_value(const std::string& link, const std::string& name) {
    auto url = parse_url(link);
    std::string q = url && url->query ? *url->query : "";
    for (std::size_t pos = 0; pos <= q.size();) {
      // Without an '&' find gives npos, and min turns that into the end of the text. The last
      // piece is thus handled like the others, and pos then passes q.size() and ends the loop.
      const std::size_t amp = std::min(q.find('&', pos), q.size());
      const std::string piece = q.substr(pos, amp - pos);
      // The "=" belongs to the comparison, so "code" does not match a parameter whose name merely
      // begins with it.
      if (piece.starts_with(name + "=")) return piece.substr(name.size() + 1);
      pos = amp + 1;
    }
    return {};
  }

  // Starts a sign-in and follows the browser to its link.
  std::string start_and_browse() {
    // Leaves the sign-in pending and hands back the link. The code in it works only with the
    // verifier this App holds, until another sign_in replaces it. The last opened address is the
    // one browsed, since a test may sign in more than once.
    auto pairing = rt.run(app->auth.sign_in());
    EXPECT_TRUE(pairing.ok());
    EXPECT_FALSE(app->opened.empty());
    return browse(app->opened.back());
  }

  // Looks into the simulated store directly, so it answers even while the keyring is locked. A
  // missing entry and an empty one both give ""; tests that must tell them apart ask the store
  // themselves.
  std::string stored_secret() const {
    return store.secret(build::kAppIdentifier, kSessionCredentialUser).value_or("");
  }

  std::string state_text() { return auth_state_text(app->auth.current_auth_state()); }

  // Members are destroyed in reverse order: meetings goes before the server it refers to, and
  // store, rt and tmp go after the App that uses them.
  standin::StandinBackend server;
  standin::MeetingsModel meetings{server, server.auth()};
  TempDir tmp;
  TestRuntime rt;
  SimCredentialStore store;
  std::unique_ptr<App> app;
};

// The plain path through one account's life. It checks the same facts on each side: the state
// text, the last event, the credential store, the data folder and the backend.
TEST_F(AuthEndToEnd, SignInWithATypedCodeThenRestartThenSignOut) {
  const std::string link = start_and_browse();
  EXPECT_TRUE(state_text().starts_with(R"({"status":"waiting","pairing":")"));
  // What the page received: the challenge of our verifier, the state, the device.
  const auto page = server.requests_to("GET", "/desktop/masuk");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_NE(page[0].query.find("&perangkat=Laptop+Ani&platform=windows"), std::string::npos);

  const std::string code = query_value(link, "code");
  // The spaces and the line break imitate a pasted code; submit_code has to accept it all the
  // same.
  auto done = rt.run(app->auth.submit_code("  " + code + "\n"));
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(state_text(), R"({"status":"signed_in","user":{"id":"user-ani","email":"user-ani@contoh.id","nama":"Pengguna user-ani"}})");
  // What was announced last and what a later question answers must be the same text, or the
  // interface would differ after a reload.
  EXPECT_EQ(app->events.payloads("auth:changed").back(), state_text());
  EXPECT_EQ(app->windows.calls.back(), "finish_onboarding");
  EXPECT_EQ(app->catalog_refreshes, 1);
  EXPECT_EQ(app->auth.slot().kind(), SignInSlot::Kind::empty);
  EXPECT_NE(stored_secret().find(R"("user":{"id":"user-ani")"), std::string::npos);
  EXPECT_EQ(app->cache.owner()->user_id, kUser);

  restart();
  EXPECT_TRUE(state_text().starts_with(R"({"status":"signed_in","user":)")) << state_text();
  // A fresh answer, not one from the cache, shows that the restored tokens still work at the
  // backend.
  auto me = rt.run(api_me(app->auth));
  ASSERT_TRUE(me.ok()) << me.error().message;
  EXPECT_FALSE(me->from_cache);

  rt.run(app->auth.sign_out());
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
  EXPECT_EQ(server.count("POST", "/api/desktop/token/revoke"), 1u);
  EXPECT_FALSE(server.auth().refresh_token_of(std::string(kUser)));
  EXPECT_FALSE(store.secret(build::kAppIdentifier, kSessionCredentialUser));
  EXPECT_FALSE(fs::exists(tmp.path() / "cache"));
  // Nothing was recording, so finish_recording appears once.
  // SignOutFinishesARecordingThatStartedWhileItRevoked shows the longer sequence.
  EXPECT_EQ(app->recording.steps,
            (std::vector<std::string>{"stop_level_monitor", "finish_recording", "reset_live_state", "emit_upload_changed"}));
  // The restart brought a new FakeWindows, so this list holds the calls of the sign-out alone and
  // not the earlier finish_onboarding.
  EXPECT_EQ(app->windows.calls, (std::vector<std::string>{"hide main", "hide tray", "hide pil", "hide live", "show_onboarding"}));

  restart();
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
}

TEST_F(AuthEndToEnd, SignInWithTheLinkTheBrowserOpens) {
  app->onboarding_done = false;
  const std::string link = start_and_browse();
  app->auth.handle_deep_link(link);
  // handle_deep_link gives nothing to wait on, so the test watches the slot, which is emptied once
  // the sign-in is through. It gives up after 100 rounds of 20 ms, about two seconds, and the
  // checks below then fail.
  for (int i = 0; i < 100 && app->auth.slot().kind() != SignInSlot::Kind::empty; ++i) rt.settle(std::chrono::milliseconds(20));
  EXPECT_TRUE(state_text().starts_with(R"({"status":"signed_in","user":)")) << state_text();
  // The link brings the application forward at once; the second call comes from the completed
  // sign-in, which returns to the onboarding because it is not finished yet.
  EXPECT_EQ(app->windows.calls, (std::vector<std::string>{"show_main_or_onboarding", "bring_onboarding_forward"}));
  EXPECT_TRUE(app->events.payloads("auth:error").empty());
}

TEST_F(AuthEndToEnd, TheBackendRefusesAVerifierThatDoesNotMatchTheChallenge) {
  const std::string link = start_and_browse();
  // A second sign-in replaces the first: its verifier no longer matches the
  // challenge that the page bound the first code to.
  ASSERT_TRUE(rt.run(app->auth.sign_in()).ok());
  // The first code goes out together with the second sign-in's verifier. The backend compares it
  // with the challenge it kept for that code and refuses.
  auto done = rt.run(app->auth.submit_code(query_value(link, "code")));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, AppErrorCode::invalid_code);
  EXPECT_EQ(app->auth.slot().kind(), SignInSlot::Kind::pending) << "the user may try again";
  EXPECT_TRUE(store.secret(build::kAppIdentifier, kSessionCredentialUser) == std::nullopt);
}

TEST_F(AuthEndToEnd, BadLinksStartNoExchange) {
  const std::string link = start_and_browse();
  const std::string code = query_value(link, "code");
  const std::string state = query_value(link, "state");
  // Each entry departs from the good link in one place: the host in capitals, a path, a port, an
  // empty fragment, an unknown parameter, a repeated code, a state with its last character
  // replaced. The code is right in all of them, so only the check of the link can stop the
  // exchange.
  const std::string bad[] = {
      "talvoro://AUTH?code=" + code + "&state=" + state,
      "talvoro://auth/x?code=" + code + "&state=" + state,
      "talvoro://auth:1?code=" + code + "&state=" + state,
      "talvoro://auth?code=" + code + "&state=" + state + "#",
      "talvoro://auth?code=" + code + "&state=" + state + "&x=1",
      "talvoro://auth?code=" + code + "&code=" + code + "&state=" + state,
      "talvoro://auth?code=" + code + "&state=" + state.substr(0, state.size() - 1) + "A",
  };
  for (const auto& l : bad) app->auth.handle_deep_link(l);
  // Gives an exchange that was started by mistake the time to reach the backend; counting at once
  // could miss it.
  rt.settle(std::chrono::milliseconds(100));
  EXPECT_EQ(server.count("POST", "/api/desktop/token"), 0u);
  EXPECT_EQ(app->auth.slot().kind(), SignInSlot::Kind::pending);
  EXPECT_EQ(app->windows.calls.size(), std::size(bad)) << "each link brings the application forward";
  // The code still works when typed.
  EXPECT_TRUE(rt.run(app->auth.submit_code(code)).ok());
}

TEST_F(AuthEndToEnd, ACancelDuringTheExchangeRevokesTheNewTokens) {
  const std::string link = start_and_browse();
  // Holds the exchange open long enough for the cancel below to fall inside it.
  server.auth().delay_next_exchange(std::chrono::milliseconds(300));
  std::optional<AppResult<void>> answer;
  // Spawned, because rt.run would return only after the exchange. The lambda takes all it needs as
  // parameters, which live in the coroutine's frame; captures would die with the temporary lambda
  // while the task is still suspended.
  rt.spawn([](AuthService& auth, std::string code, std::optional<AppResult<void>>& out) -> rt::Task<void> {
    out.emplace(co_await auth.submit_code(std::move(code)));
  }(app->auth, query_value(link, "code"), answer));
  // The cancel must not come before the backend has the request, or there would be no new tokens
  // to revoke.
  ASSERT_TRUE(server.wait_for("POST", "/api/desktop/token", 1));
  EXPECT_TRUE(state_text().starts_with(R"({"status":"waiting",)")) << "waiting while the exchange runs";
  app->auth.cancel();
  // Waits up to 200 rounds of 10 ms, well beyond the 300 ms delay of the exchange.
  for (int i = 0; i < 200 && !answer; ++i) rt.settle(std::chrono::milliseconds(10));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), app_error_new(AppErrorCode::no_pending_sign_in, "Proses masuk dibatalkan."));
  // Waits instead of counting, since the revocation may reach the backend after submit_code has
  // given its answer.
  ASSERT_TRUE(server.wait_for("POST", "/api/desktop/token/revoke", 1));
  EXPECT_FALSE(server.auth().refresh_token_of(std::string(kUser))) << "the new session was revoked";
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
  EXPECT_FALSE(store.secret(build::kAppIdentifier, kSessionCredentialUser));
}

TEST_F(AuthEndToEnd, OfflineExchangePutsTheSignInBack) {
  // The backend is out of reach.
  restart("http://localhost:1");
  // Succeeds without a backend: starting a sign-in only hands an address to the browser callback.
  ASSERT_TRUE(rt.run(app->auth.sign_in()).ok());
  // No page can issue a code here, so a made-up one of 43 characters is sent. The failure has to
  // come from the connection, not from the code.
  auto done = rt.run(app->auth.submit_code(std::string(43, 'A')));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, AppErrorCode::offline);
  EXPECT_FALSE(app->net.online());
  // The exchange took the sign-in out of the slot; being offline says nothing against the code, so
  // it is pending again and can be retried.
  EXPECT_EQ(app->auth.slot().kind(), SignInSlot::Kind::pending);
}

TEST_F(AuthEndToEnd, APendingSignInExpiresAfterTenMinutes) {
  ASSERT_TRUE(rt.run(app->auth.sign_in()).ok());
  // Drops the "waiting" announcement, so the list below holds only what the expiry sends.
  app->events.clear();
  rt.advance(std::chrono::milliseconds(599'999));
  // At 599,999 ms the sign-in is still alive, and opening the browser again does not extend it:
  // one millisecond later, at 600,000 ms, it is gone.
  EXPECT_TRUE(rt.run(app->auth.reopen_browser()).ok());
  rt.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(app->events.payloads("auth:changed"), (std::vector<std::string>{R"({"status":"signed_out"})"}));
  auto reopened = rt.run(app->auth.reopen_browser());
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().code, AppErrorCode::no_pending_sign_in);
}

// The first sign-in starts at 0 s and would expire at 600 s, the second starts at 300 s and
// expires at 900 s. The checks at 600 s and at 900 s show that an expiry ends only the sign-in it
// was set for.
TEST_F(AuthEndToEnd, ANewSignInKeepsItsOwnTenMinutes) {
  ASSERT_TRUE(rt.run(app->auth.sign_in()).ok());
  rt.advance(std::chrono::seconds(300));
  app->auth.cancel();
  ASSERT_TRUE(rt.run(app->auth.sign_in()).ok());
  app->events.clear();
  rt.advance(std::chrono::seconds(300));
  EXPECT_TRUE(app->events.payloads("auth:changed").empty()) << "the first expiry changes nothing";
  EXPECT_TRUE(state_text().starts_with(R"({"status":"waiting")"));
  rt.advance(std::chrono::seconds(300));
  EXPECT_EQ(app->events.payloads("auth:changed"), (std::vector<std::string>{R"({"status":"signed_out"})"}));
}

TEST_F(AuthEndToEnd, ABrowserThatCannotOpenEndsTheSignIn) {
  app->browser_fails = true;
  auto r = rt.run(app->auth.sign_in());
  ASSERT_FALSE(r.ok());
  // The callback's own message, "tidak ada peramban", does not reach the user; a fixed text takes
  // its place.
  EXPECT_EQ(r.error(), app_error_new(AppErrorCode::server, "Peramban tidak bisa dibuka. Coba lagi."));
  EXPECT_EQ(app->auth.slot().kind(), SignInSlot::Kind::empty);
  // The browser is opened before "waiting" is announced, so a failure there leaves nothing to take
  // back.
  EXPECT_TRUE(app->events.payloads("auth:changed").empty());
}

// A cancel that lands while the new sign-in is being announced: whatever the
// order on the threads, the cancel's announcement is the last one.
TEST_F(AuthEndToEnd, ACancelDuringTheAnnouncementOfTheSignInIsAnnouncedLast) {
  std::atomic<bool> cancelled{false};
  std::thread canceller;
  // Runs just before an event goes out. The exchange on the flag lets only the first "waiting"
  // through, so no second thread is assigned over a running one.
  app->events.before_send([&](std::string_view event, std::string_view payload) {
    if (event != "auth:changed" || !payload.starts_with(R"({"status":"waiting")") || cancelled.exchange(true)) return;
    // The announcement is on its way; the cancel runs beside it and, given a
    // moment, either ends or waits for the announcement to be out.
    std::promise<void> done;
    auto ended = done.get_future();
    // The promise moves into the thread because the hook may return first: its wait is limited to
    // 200 ms. Without a limit, a cancel that waits for the announcement to finish and a hook that
    // waits for the cancel would hold each other forever.
    canceller = std::thread([this, done = std::move(done)]() mutable {
      app->auth.cancel();
      done.set_value();
    });
    (void)ended.wait_for(std::chrono::milliseconds(200));
  });
  // The result is kept and checked only after the join. A failing ASSERT leaves the test at once,
  // and destroying a thread that is still joinable ends the whole process.
  const bool started = rt.run(app->auth.sign_in()).ok();
  ASSERT_TRUE(canceller.joinable()) << "the sign-in was never announced";
  canceller.join();
  ASSERT_TRUE(started);
  const auto announced = app->events.payloads("auth:changed");
  // Exactly two: "waiting", then "signed_out".
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced.back(), R"({"status":"signed_out"})");
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
  app->events.clear();
  rt.advance(std::chrono::seconds(600));
  EXPECT_TRUE(app->events.payloads("auth:changed").empty()) << "the cancelled sign-in's expiry changes nothing";
}

TEST_F(AuthEndToEnd, SignOutSticksWhenTheStoreWillNotDelete) {
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  // Ten failures in a row, so that trying the removal again during the sign-out does not help
  // either. Writing still works, and an overwritten entry is enough to keep the session from
  // returning.
  store.fail_next(SimCredentialStore::Op::remove, CredentialFailure::failed, 10);
  rt.run(app->auth.sign_out());
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
  EXPECT_TRUE(app->events.payloads("auth:error").empty()) << "overwritten: nothing to tell";
  restart();
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})") << "the session does not come back";
}

// A locked keyring neither deletes nor overwrites the session at sign-out,
// here with the backend out of reach too, so its tokens were never revoked:
// no later start signs that user in again (nor one without the keyring), and
// the first start that finds the keyring open deletes the entry.
TEST_F(AuthEndToEnd, ASessionALockedKeyringKeptAtSignOutDoesNotComeBack) {
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  // Taken before the sign-out, to show later that the entry is unchanged and to know which secrets
  // the note must not contain.
  const std::string kept = stored_secret();
  restart("http://localhost:1");
  // Locked only after the restart, which still had to read the session in order to be signed in.
  store.set_locked(true);
  rt.run(app->auth.sign_out());
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
  EXPECT_TRUE(app->events.payloads("auth:error").empty()) << "nothing is left for the user to do";
  EXPECT_EQ(stored_secret(), kept) << "the keyring kept it";
  EXPECT_EQ(server.count("POST", "/api/desktop/token/revoke"), 0u);
  const auto note = testing_support::read_text(tmp.path() / kSignOutNoteFile);
  ASSERT_TRUE(note);
  const auto session = parse_stored_session(kept);
  ASSERT_TRUE(session.ok());
  // The note lies in the data folder as a plain file, so neither token nor the device id may
  // appear in it.
  for (const std::string& secret : {session->access_token, session->refresh_token, session->device_id}) {
    EXPECT_EQ(note->find(secret), std::string::npos) << "the note holds nothing of the session";
  }

  restart();
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})") << "a start with the keyring still locked";
  // A missing keyring differs from a locked one, yet both leave the entry undeleted. The note must
  // therefore survive both starts, or the old session would return with the keyring.
  store.set_available(false);
  restart();
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})") << "a start without the keyring";
  EXPECT_TRUE(fs::exists(tmp.path() / kSignOutNoteFile)) << "it deleted nothing";
  store.set_available(true);
  store.set_locked(false);
  // The first start that can reach the entry: it deletes the entry and then has no more use for
  // the note, so both are gone.
  restart();
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})") << "the session the keyring kept is not signed in with";
  EXPECT_EQ(stored_secret(), "");
  EXPECT_FALSE(fs::exists(tmp.path() / kSignOutNoteFile));

  // A note left behind would make the next start throw this new session away too.
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  restart();
  EXPECT_TRUE(state_text().starts_with(R"({"status":"signed_in")")) << "the next sign-in is kept as usual";
}

// A sign-in after such a sign-out, in the same run: stored once the keyring
// takes it, it is the one the next start restores; never stored, the next
// start still does not bring back the one signed out.
TEST_F(AuthEndToEnd, ASignInAfterASignOutTheKeyringKeptIsRestoredOnlyWhenStored) {
  // In the first case the keyring opens before the second sign-in, whose session replaces the kept
  // one. In the second it stays locked: submit_code still succeeds, but the entry holds the old
  // session, which the next start must not use.
  struct Case {
    const char* what;
    bool locked_at_sign_in;
    bool signed_in_after_restart;
  };
  for (const Case c : {Case{"stored", false, true}, Case{"never stored", true, false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
    store.set_locked(true);
    rt.run(app->auth.sign_out());
    store.set_locked(c.locked_at_sign_in);
    ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
    store.set_locked(false);
    restart();
    EXPECT_EQ(state_text().starts_with(R"({"status":"signed_in")"), c.signed_in_after_restart) << state_text();
    // Clears the account for the next round, which begins with a sign-in of its own.
    rt.run(app->auth.sign_out());
  }
}

// Neither the keyring nor the data folder takes the sign-out: the user is told.
TEST_F(AuthEndToEnd, ASignOutNeitherTheKeyringNorTheDataFolderKeepsIsToldToTheUser) {
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  fs::create_directories(tmp.path() / kSignOutNoteFile);  // no file can be written there
  store.set_locked(true);
  rt.run(app->auth.sign_out());
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
  ASSERT_EQ(app->events.payloads("auth:error").size(), 1u);
  EXPECT_NE(app->events.payloads("auth:error")[0].find(std::string(kCredentialKeptText)), std::string::npos);
}

// The backend ends the session while another person's sign-in is on its way:
// an expired notice that checked the state before that sign-in completed is
// announced before the new person's "signed_in", never after it.
TEST_F(AuthEndToEnd, AnExpiredNoticeBesideACompletingSignInIsAnnouncedBeforeIt) {
  using std::chrono::steady_clock;
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  server.auth().set_sign_in_user("user-budi");
  // The second person's code is fetched while the first is still signed in; a pending sign-in does
  // not touch the current session.
  const std::string code = query_value(start_and_browse(), "code");
  // lock_auth gives a temporary guard that lasts until the end of this statement. The token is
  // copied out, so the lock is free again before sign_out_if_current runs.
  const std::string refresh = (*app->session.lock_auth())->refresh_token;
  rt.run(app->session.sign_out_if_current(refresh));
  ASSERT_EQ(app->session.auth_snapshot().kind, AuthSnapshotKind::expired);

  std::atomic<bool> notice_on_its_way{false};
  std::atomic<bool> signed_in_sent{false};
  // Holds the "expired" notice back just before it is sent, which is the moment a completing
  // sign-in could overtake it. If the service makes the two wait for each other, signed_in_sent
  // stays false and the hook goes on after one second.
  app->events.before_send([&](std::string_view event, std::string_view payload) {
    if (event != "auth:changed") return;
    if (payload.starts_with(R"({"status":"signed_in")")) signed_in_sent = true;
    if (payload != R"({"status":"expired"})") return;
    notice_on_its_way = true;
    // The sign-in is given a moment to complete beside the notice.
    const auto until = steady_clock::now() + std::chrono::seconds(1);
    while (!signed_in_sent && steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::thread notifier;
  App* a = app.get();
  // Starts the notice while the exchange is in flight and holds the backend's answer until the
  // notice has passed its state check, for two seconds at most. The sign-in thus completes only
  // after that check.
  server.on_request([&notifier, &notice_on_its_way, a](const standin::Request& r) {
    // An exact comparison: the refresh and revoke paths are longer and must not start a second
    // notifier.
    if (r.path != "/api/desktop/token") return;
    notifier = std::thread([a] { a->auth.notify_session_expired_once(); });
    // The notice has checked the state before the exchange is answered.
    const auto until = steady_clock::now() + std::chrono::seconds(2);
    while (!notice_on_its_way && steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // Kept for after the join, as a failing ASSERT before it would destroy a running thread.
  const bool signed_in = rt.run(app->auth.submit_code(code)).ok();
  // The hook refers to local variables of this test, so it is removed before they go.
  server.on_request({});
  ASSERT_TRUE(notifier.joinable());
  notifier.join();
  ASSERT_TRUE(signed_in);
  const auto announced = app->events.payloads("auth:changed");
  ASSERT_FALSE(announced.empty());
  EXPECT_NE(std::find(announced.begin(), announced.end(), R"({"status":"expired"})"), announced.end());
  EXPECT_TRUE(announced.back().starts_with(R"({"status":"signed_in","user":{"id":"user-budi")")) << testing::PrintToString(announced);
  EXPECT_EQ(app->cache.owner()->user_id, "user-budi");
}

// A start that passed its signed-in check while the revocation was on its
// way has a recording running once the session is gone: the sign-out finishes
// that one too, so it does not go on recording for the next person.
TEST_F(AuthEndToEnd, SignOutFinishesARecordingThatStartedWhileItRevoked) {
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  App* a = app.get();
  // The revocation is the one moment in a sign-out that the test can see from outside, so the late
  // recording starts there.
  server.on_request([a](const standin::Request& r) {
    if (r.path == "/api/desktop/token/revoke") a->recording.running = true;
  });
  rt.run(app->auth.sign_out());
  server.on_request({});
  EXPECT_FALSE(app->recording.running.load());
  // The first finish and reset come before the revocation. Afterwards recording_running says true,
  // so both run once more, and the upload change is announced once, at the end.
  EXPECT_EQ(app->recording.steps,
            (std::vector<std::string>{"stop_level_monitor", "finish_recording", "reset_live_state", "finish_recording",
                                      "reset_live_state", "emit_upload_changed"}));
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
}

TEST_F(AuthEndToEnd, SignOutRenewsATokenAboutToExpireBeforeRevokingIt) {
  // With 30 seconds to live the access token counts as about to expire, so the sign-out refreshes
  // it once before it revokes.
  server.auth().set_access_ttl(30);
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  rt.run(app->auth.sign_out());
  EXPECT_EQ(server.count("POST", "/api/desktop/token/refresh"), 1u);
  EXPECT_EQ(server.count("POST", "/api/desktop/token/revoke"), 1u);
  EXPECT_FALSE(server.auth().refresh_token_of(std::string(kUser))) << "the renewed token was the one revoked";
}

TEST_F(AuthEndToEnd, SignOutWithTheBackendOutOfReachStillSignsOut) {
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  restart("http://localhost:1");
  // Restoring needs only the credential store, so a start without the backend is still signed in.
  ASSERT_TRUE(state_text().starts_with(R"({"status":"signed_in")"));
  rt.run(app->auth.sign_out());
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
  EXPECT_FALSE(store.secret(build::kAppIdentifier, kSessionCredentialUser));
  EXPECT_EQ(app->windows.calls.back(), "show_onboarding");
  restart();
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
}

TEST_F(AuthEndToEnd, ReadsAnswerFromTheCacheOffline) {
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  // Two summaries, so that the edit below can be seen to change the first and leave the second
  // alone.
  meetings.add(std::string(kUser), Json{{"id", kMeetingId},
                                         {"judul", "Rapat mingguan"},
                                         {"audio_url", "https://storage.contoh.id/a.ogg?sig=1"},
                                         {"speaker_map", {{"S1", "Ani"}}},
                                         {"summaries", Json::array({{{"executive_summary", "lama"}}, {{"executive_summary", "dua"}}})}});
  auto list = rt.run(api_meetings(app->auth));
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_EQ(list->data.size(), 1u);
  auto one = rt.run(api_meeting(app->auth, kMeetingId));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->data.at("audio_url"), "https://storage.contoh.id/a.ogg?sig=1");
  auto me = rt.run(api_me(app->auth));
  ASSERT_TRUE(me.ok());

  // An empty object clears the speaker names; the cached meeting then has null there.
  auto speakers = rt.run(api_patch_speakers(app->auth, kMeetingId, Json::object()));
  ASSERT_TRUE(speakers.ok()) << speakers.error().message;
  auto summary = rt.run(api_patch_summary(app->auth, kMeetingId, Json{{"executive_summary", "baru"}}));
  ASSERT_TRUE(summary.ok()) << summary.error().message;

  // The next start cannot reach the backend.
  restart("http://localhost:1");
  app->events.clear();
  auto offline_me = rt.run(api_me(app->auth));
  ASSERT_TRUE(offline_me.ok());
  EXPECT_TRUE(offline_me->from_cache);
  // The answer keeps the time of the original fetch, so the interface can show how old it is.
  EXPECT_EQ(offline_me->fetched_at, me->fetched_at);
  EXPECT_EQ(app->events.payloads("net:changed"), (std::vector<std::string>{R"({"online":false})"}));
  auto offline_one = rt.run(api_meeting(app->auth, kMeetingId));
  ASSERT_TRUE(offline_one.ok());
  EXPECT_TRUE(offline_one->from_cache);
  // The online answer had the audio address; the cached copy leaves it out.
  EXPECT_FALSE(offline_one->data.contains("audio_url"));
  EXPECT_TRUE(offline_one->data.at("speaker_map").is_null());
  // Both edits reached the cached meeting without another fetch: "lama" became "baru" in the first
  // summary.
  EXPECT_EQ(offline_one->data.at("summaries")[0].at("executive_summary"), "baru");
  EXPECT_EQ(offline_one->data.at("summaries")[1].at("executive_summary"), "dua");
  EXPECT_TRUE(rt.run(api_meetings(app->auth))->from_cache);
  // Edits never answer from the cache.
  auto edit = rt.run(api_patch_summary(app->auth, kMeetingId, Json{{"decisions", Json::array()}}));
  ASSERT_FALSE(edit.ok());
  EXPECT_EQ(edit.error().code, AppErrorCode::offline);
  // A meeting id that is not UUID-shaped never reaches a request.
  auto bad = rt.run(api_meeting(app->auth, "../me"));
  // The backend is still out of reach here, so not_found instead of offline proves that the id was
  // refused before a request was made.
  EXPECT_EQ(bad.error(), app_error_new(AppErrorCode::not_found, "Rapat tidak ditemukan."));
}

TEST_F(AuthEndToEnd, ARefusedSessionIsAnnouncedOnce) {
  ASSERT_TRUE(rt.run(app->auth.submit_code(query_value(start_and_browse(), "code"))).ok());
  ASSERT_TRUE(rt.run(api_me(app->auth)).ok());
  ASSERT_TRUE(fs::exists(tmp.path() / "cache" / "me.json"));
  server.auth().revoke_user(std::string(kUser));
  app->events.clear();
  // Two refusals, so that a repeated attempt at the same address is refused as well.
  server.script("GET", "/api/desktop/v1/me", standin::Reply::error(401, "TOKEN_INVALID"), 2);
  auto first = rt.run(api_me(app->auth));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().code, AppErrorCode::unauthorized);
  auto second = rt.run(api_meetings(app->auth));
  EXPECT_EQ(second.error().code, AppErrorCode::unauthorized);
  // Two calls were refused, but one announcement went out: the second finds the session already
  // expired.
  EXPECT_EQ(app->events.payloads("auth:changed"), (std::vector<std::string>{R"({"status":"expired"})"}));
  EXPECT_FALSE(fs::exists(tmp.path() / "cache"));
  // A refusal is still an answer from the backend, so it must not count as being offline.
  EXPECT_TRUE(app->net.online());
  // With no sign-in pending, cancel turns "expired" into "signed_out".
  app->auth.cancel();
  EXPECT_EQ(state_text(), R"({"status":"signed_out"})");
}

}  // namespace
}  // namespace talvoro
