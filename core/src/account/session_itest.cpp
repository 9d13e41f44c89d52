// The request layer and the session against the stand-in backend over real
// loopback HTTP, on virtual time.
#include "core/src/account/session.h"

#include <future>

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/account/token_store.h"
#include "platform/sim/sim_credential_store.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using platform::SimCredentialStore;
using standin::Reply;
using standin::Request;
using Op = SimCredentialStore::Op;

// Nearly all reads in these tests go to this one path, so that a script or a count for it covers a
// whole request with its retry.
constexpr const char* kMe = "/api/desktop/v1/me";
// A refresh shows up as a POST here, which is how the tests tell whether a token was renewed and
// how often.
constexpr const char* kRefresh = "/api/desktop/token/refresh";

// Builds a token of the shape a refresh reply must have to be accepted: the prefix, then 43 equal
// characters. A different fill letter gives a different token.
std::string token(std::string_view prefix, char fill) { return std::string(prefix) + std::string(43, fill); }

// Tests that need no step midway call fetch_me, which runs a request to its end. Tests that must
// act while a request is under way use start, then drive_until to reach a known point, then
// finish.
class BackendItest : public ::testing::Test {
 protected:
  void sign_in(std::int64_t expires_in_ms, const std::string& user = "u1") {
    // Holds the tokens as issued here; a later refresh changes the session but not this member.
    // Comparing it with stored() therefore shows whether the token was renewed.
    tokens = server.auth().issue(user);
    StoredSession s{tokens.access_token, tokens.refresh_token, trt.time().now_epoch_ms() + expires_in_ms, "",
                    tokens.device_id, UserInfo{user, std::nullopt, "Ani"}};
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(trt.run(session.install_session(s)));
  }
  std::optional<StoredSession> stored() {
    // The return value is copied while the guard still holds the session lock. Callers get a
    // snapshot and can keep it while the session changes.
    auto guard = session.lock_auth();
    return *guard;
  }
  // Reads the saved entry rather than the session in memory, so that a test can check both and
  // notice when they differ.
  std::optional<std::string> stored_secret() { return store.secret(build::kAppIdentifier, kSessionCredentialUser); }

  // Starts `t`; its result lands in the returned slot.
  template <class T>
  std::shared_ptr<std::optional<T>> start(rt::Task<T> t) {
    // The coroutine and the caller share the slot, so it stays alive for a late result even when
    // the test has already returned.
    auto out = std::make_shared<std::optional<T>>();
    // The lambda captures nothing on purpose. Its closure is gone at the end of this statement
    // while the coroutine may still be suspended; parameters are kept in the coroutine frame,
    // captures are not.
    trt.spawn([](rt::Task<T> inner, std::shared_ptr<std::optional<T>> o) -> rt::Task<void> {
      auto r = co_await std::move(inner);
      // Filling the slot is the last step, so has_value() also means that the request is done.
      o->emplace(std::move(r));
    }(std::move(t), out));
    return out;
  }
  // Drives the runtime (real time passes for the loopback work) until `done`.
  bool drive_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 5000ms) {
    // The bound uses the real clock, not the virtual one, so a request that hangs fails the test
    // after five seconds instead of looping for ever.
    const auto until = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the deadline, so a result that is already there counts even
    // when time has run out.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      trt.settle(2ms);
    }
    return true;
  }
  template <class T>
  T finish(const std::shared_ptr<std::optional<T>>& slot) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. The result is
    // moved out of the slot, so call this once for each slot.
    EXPECT_TRUE(drive_until([&] { return slot->has_value(); }));
    return std::move(**slot);
  }
  AppResult<JsonFetch> fetch_me(std::optional<std::string> etag = std::nullopt) {
    return trt.run(get_json_etag(session, kMe, std::move(etag)), 10000ms);
  }

  // The order of these members matters: the session refers to the runtime, the client and the
  // store and needs the server's address, so it comes after them and is destroyed before them.
  testing_support::TestRuntime trt{4};
  standin::StandinBackend server;
  SimCredentialStore store;
  std::shared_ptr<http::Client> client = http::Client::create(trt.runtime(), http::backend_client_config()).value();
  // This version is what a refresh sends as app_version. The User-Agent header carries
  // build::kVersion instead, so the two can differ in these tests.
  BackendSession session{server.base_url(), "0.4.2", client, trt.runtime(), device_session_entry(&store)};
  standin::IssuedTokens tokens;
};

TEST_F(BackendItest, AuthorisedReadSendsBothTokenHeadersAndTheUserAgent) {
  sign_in(3600'000);
  auto me = fetch_me();
  ASSERT_TRUE(me.ok()) << me.error().message;
  EXPECT_FALSE(me->not_modified);
  EXPECT_EQ(me->value["user"]["id"], "u1");
  const auto sent = server.requests_to("GET", kMe).at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(sent.header("X-Talvoro-Token"), tokens.access_token);
  EXPECT_EQ(sent.header("User-Agent"), "talvoro-desktop/" + std::string(build::kVersion) + " (windows)");
  // A GET has no body, so it must not announce a content type.
  EXPECT_FALSE(sent.header("Content-Type"));
}

TEST_F(BackendItest, RefreshesFirstOnlyWhenLessThanSixtySecondsRemain) {
  // The two values sit on either side of the limit: 59,999 ms is below 60,000 and refreshes,
  // 60,000 is not and goes out with the issued token. The virtual clock makes a difference of one
  // millisecond dependable.
  for (const std::int64_t remaining : {59'999, 60'000}) {
    SCOPED_TRACE(remaining);
    // Without this the counts and at(0) would also see the requests of the previous pass.
    server.clear_log();
    sign_in(remaining);
    ASSERT_TRUE(fetch_me().ok());
    const bool refreshed = remaining < 60'000;
    EXPECT_EQ(server.count("POST", kRefresh), refreshed ? 1u : 0u);
    const auto sent = server.requests_to("GET", kMe).at(0);
    EXPECT_EQ(sent.header("X-Talvoro-Token"), stored()->access_token);
    EXPECT_EQ(stored()->access_token != tokens.access_token, refreshed);
    if (refreshed) {
      // No token headers; the body is {"app_version","refresh_token"}.
      const auto refresh = server.requests_to("POST", kRefresh).at(0);
      EXPECT_FALSE(refresh.header("Authorization"));
      EXPECT_FALSE(refresh.header("X-Talvoro-Token"));
      EXPECT_EQ(refresh.header("Content-Type"), "application/json");
      EXPECT_EQ(refresh.body, R"({"app_version":"0.4.2","refresh_token":")" + tokens.refresh_token + R"("})");
    }
  }
}

TEST_F(BackendItest, RenewedSessionIsKeptWithTheOldUserAndSaved) {
  sign_in(10'000);
  // Taken before the request, yet the expiry below can be compared exactly, because the virtual
  // clock does not move while the request runs.
  const std::int64_t before = trt.time().now_epoch_ms();
  ASSERT_TRUE(fetch_me().ok());
  const auto now = stored();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->user, (UserInfo{"u1", std::nullopt, "Ani"}));  // the reply's user is ignored
  EXPECT_EQ(now->access_expires_at_ms, before + 3600'000);
  EXPECT_EQ(now->refresh_expires_at, "2030-01-01T00:00:00.000Z");
  EXPECT_EQ(stored_secret(), serialize_stored_session(*now));
  // A refresh renews the same session and leaves the generation at the 1 that sign_in gave it. If
  // it counted as a new session, other requests under way would take it for another sign-in and
  // give up.
  EXPECT_EQ(session.session_generation(), 1u);
}

TEST_F(BackendItest, A401WithACodeIsRefreshedAndRetriedOnce) {
  for (const char* code : {"TOKEN_EXPIRED", ""}) {
    SCOPED_TRACE(code);
    server.clear_log();
    sign_in(3600'000);
    server.script("GET", kMe, Reply::json(401, Json{{"code", code}}));
    auto me = fetch_me();
    ASSERT_TRUE(me.ok()) << me.error().message;
    EXPECT_EQ(server.count("POST", kRefresh), 1u);
    const auto sent = server.requests_to("GET", kMe);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-Talvoro-Token"), tokens.access_token);
    EXPECT_EQ(sent[1].header("X-Talvoro-Token"), stored()->access_token);
    EXPECT_NE(stored()->access_token, tokens.access_token);
  }
}

TEST_F(BackendItest, A401WithoutACodeIsNotRetried) {
  sign_in(3600'000);
  // A JSON code field is what makes a 401 worth a refresh. The last body contains the word but is
  // not JSON, so it does not count. One sign-in serves all three, since such a 401 must leave the
  // session in place.
  for (Reply reply : {Reply::raw(401, ""), Reply::json(401, Json{{"error", "x"}}), Reply::raw(401, "code")}) {
    server.clear_log();
    server.script("GET", kMe, reply);
    auto me = fetch_me();
    ASSERT_FALSE(me.ok());
    EXPECT_EQ(me.error(), app_error_default(AppErrorCode::server));
    EXPECT_EQ(server.count("GET", kMe), 1u);
    EXPECT_EQ(server.count("POST", kRefresh), 0u);
  }
}

TEST_F(BackendItest, ASecond401WithACodeEndsTheSession) {
  sign_in(3600'000);
  // Two rejections are needed: the first leads to the refresh, the second meets the renewed token
  // and ends the session.
  server.script("GET", kMe, Reply::error(401, "TOKEN_INVALID"), 2);
  auto me = fetch_me();
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error(), app_error_default(AppErrorCode::unauthorized));
  EXPECT_EQ(server.count("GET", kMe), 2u);  // no third request
  EXPECT_EQ(server.count("POST", kRefresh), 1u);
  EXPECT_FALSE(stored());
  EXPECT_TRUE(session.session_ended());
  // The ended flag is what makes this expired rather than signed_out, which is what a user's own
  // sign-out gives.
  EXPECT_EQ(session.auth_snapshot().kind, AuthSnapshotKind::expired);
  // One for the sign-in and one for the end of the session; the refresh in between adds nothing.
  EXPECT_EQ(session.session_generation(), 2u);
  EXPECT_FALSE(stored_secret());
}

TEST_F(BackendItest, NotModifiedAndEtags) {
  sign_in(3600'000);
  Reply tagged = Reply::json(200, Json{{"v", 1}});
  tagged.etag = "\"v1\"";
  // The same reply is scripted twice. The first request sends no tag and gets the value; the
  // second sends the matching tag and gets not modified.
  server.script("GET", kMe, tagged, 2);
  auto first = fetch_me();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->etag, std::optional<std::string>("\"v1\""));
  auto second = fetch_me("\"v1\"");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->not_modified);
  EXPECT_EQ(server.requests_to("GET", kMe).at(1).header("If-None-Match"), "\"v1\"");

  // A 304 without having sent a tag is still not modified.
  server.script("GET", kMe, Reply::raw(304, ""));
  auto unasked = fetch_me();
  ASSERT_TRUE(unasked.ok());
  EXPECT_TRUE(unasked->not_modified);

  Reply odd = Reply::json(200, Json::object());
  // The tag holds bytes outside ASCII, so it could not be sent back in If-None-Match. It is
  // dropped, while the value itself is still accepted.
  odd.headers = {{"ETag", "\"caf\xc3\xa9\""}};
  server.script("GET", kMe, odd);
  auto unusable = fetch_me();
  ASSERT_TRUE(unusable.ok());
  EXPECT_EQ(unusable->etag, std::nullopt);

  // Writes map a 304 and a 2xx without JSON to server.
  server.script("POST", "/api/desktop/v1/x", Reply::raw(304, ""));
  server.script("POST", "/api/desktop/v1/x", Reply::raw(204, ""));
  // Scripts are kept for each method and path, so this one waits for the read after the loop. The
  // two POST scripts are used in order: 304 by the first write, 204 by the second.
  server.script("GET", kMe, Reply::raw(200, "not json"));
  for (int i = 0; i < 2; ++i) {
    auto write = trt.run(send_authorized(session, ApiMethod::post, "/api/desktop/v1/x", Json::object()), 10000ms);
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), app_error_default(AppErrorCode::server));
  }
  auto bad = fetch_me();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), app_error_default(AppErrorCode::server));
}

TEST_F(BackendItest, AReplyNestedTooDeeplyIsAServerError) {
  // Every later copy or write of such a value would recurse once per level.
  sign_in(3600'000);
  // The text is valid JSON, 200,000 arrays deep, so the depth alone is what gets it refused.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  server.script("GET", kMe, Reply::raw(200, "{\"a\":" + deep + "}", "application/json"));
  auto me = fetch_me();
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error(), app_error_default(AppErrorCode::server));
}

TEST_F(BackendItest, WritesCarryTheirBodyAndGiveStatusAndJson) {
  sign_in(3600'000);
  // 201 rather than 200 shows that the status of the reply is passed on and not replaced by a
  // fixed one.
  server.script("PATCH", "/api/desktop/v1/meetings/1/speakers", Reply::json(201, Json{{"speaker_map", {{"A", "Ani"}}}}));
  auto reply = trt.run(send_authorized(session, ApiMethod::patch, "/api/desktop/v1/meetings/1/speakers",
                                       Json{{"speaker_map", {{"A", "Ani"}}}}),
                       10000ms);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body["speaker_map"]["A"], "Ani");
  const auto sent = server.requests_to("PATCH", "/api/desktop/v1/meetings/1/speakers").at(0);
  EXPECT_EQ(sent.body, R"({"speaker_map":{"A":"Ani"}})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  // The spaces around the message are deliberate: the error must come back with its text trimmed
  // and its code mapped to live_not_in_plan.
  server.script("POST", "/api/desktop/v1/live/sessions", Reply::error(403, "LIVE_NOT_IN_PLAN", " Paket Gratis "));
  auto refused = trt.run(send_authorized(session, ApiMethod::post, "/api/desktop/v1/live/sessions", Json::object()),
                         10000ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), app_error_new(AppErrorCode::live_not_in_plan, "Paket Gratis"));
}

TEST_F(BackendItest, RedirectsAreNotFollowed) {
  sign_in(3600'000);
  Reply moved = Reply::raw(302, "");
  moved.headers = {{"Location", server.base_url() + "/api/health"}};
  server.script("GET", kMe, moved);
  auto me = fetch_me();
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error(), app_error_default(AppErrorCode::server));
  EXPECT_EQ(server.count("GET", "/api/health"), 0u);
}

TEST_F(BackendItest, ATimeOutIsOffline) {
  sign_in(3600'000);
  Reply silent;
  silent.hang = true;
  server.script("GET", kMe, silent);
  auto result = start(get_json_etag(session, kMe));
  // The clock may move only once the request has arrived; moved earlier, it could pass before the
  // time-out had started to run.
  ASSERT_TRUE(drive_until([&] { return server.count("GET", kMe) == 1; }));
  // The limit is 15,000 ms: at 14,999 the request must still be waiting, and the one millisecond
  // below ends it.
  trt.advance(14'999ms);
  trt.settle(20ms);
  EXPECT_FALSE(result->has_value());
  trt.advance(1ms);
  auto me = finish(result);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error(), offline_error());
  // Having no answer says nothing about the tokens, so the user stays signed in.
  EXPECT_TRUE(stored());
}

TEST_F(BackendItest, TwoConcurrentExpiringRequestsShareOneRefresh) {
  // With 30,000 ms left both requests want a refresh. One gets the refresh lock first; the other
  // must find the session already renewed when its turn comes.
  sign_in(30'000);
  auto a = start(get_json_etag(session, kMe));
  auto b = start(get_json_etag(session, kMe));
  auto ra = finish(a);
  auto rb = finish(b);
  ASSERT_TRUE(ra.ok());
  ASSERT_TRUE(rb.ok());
  EXPECT_EQ(server.count("POST", kRefresh), 1u);
  for (const auto& sent : server.requests_to("GET", kMe)) {
    EXPECT_EQ(sent.header("X-Talvoro-Token"), stored()->access_token);
  }
}

TEST_F(BackendItest, TwoConcurrentRejectedTokensShareOneRefresh) {
  // The backend rejects the token, not the first requests that come: a
  // request sent after the refresh carries the new token and is answered.
  // The rejection comes a second late, so both requests are under way with
  // the old token before either learns of it.
  sign_in(3600'000);
  const std::string old_token = tokens.access_token;
  // A route answers by the token it sees, however many requests come and in whatever order. It
  // refers to locals of this test, so no request may reach it after the test body ends.
  server.route("GET", kMe, [&](const Request& r) {
    if (r.bearer() == old_token) {
      Reply rejected = Reply::error(401, "TOKEN_EXPIRED");
      rejected.delay = 1000ms;
      return rejected;
    }
    const auto user = server.auth().user_of_access_token(r.bearer().value_or(""));
    return user ? Reply::json(200, server.auth().profile(*user)) : Reply::error(401, "TOKEN_INVALID");
  });
  auto a = start(get_json_etag(session, kMe));
  auto b = start(get_json_etag(session, kMe));
  EXPECT_TRUE(finish(a).ok());
  EXPECT_TRUE(finish(b).ok());
  EXPECT_EQ(server.count("POST", kRefresh), 1u);
  // Each request the old token went out with was sent again once, with the new one.
  std::size_t with_old = 0;
  std::size_t with_new = 0;
  for (const auto& sent : server.requests_to("GET", kMe)) {
    // The conditional yields the counter itself, not a copy, so the increment reaches the right
    // one.
    ++(sent.bearer() == old_token ? with_old : with_new);
  }
  EXPECT_EQ(with_old, 2u);
  EXPECT_EQ(with_new, with_old);
}

TEST_F(BackendItest, WhatAFailedPreRefreshLeaves) {
  // Each case gives the time left on the token, the answer to the refresh and what must remain.
  // The virtual clock has to be moved only where the refresh gets no answer.
  struct Case {
    const char* name;
    std::int64_t remaining_ms;
    Reply refresh_reply;
    bool needs_timeout;
    std::optional<AppErrorCode> error;  // none: the request succeeds with the old token
    bool session_kept;
  };
  Reply silent;
  silent.hang = true;
  const std::vector<Case> cases = {
      {"offline, still valid", 30'000, silent, true, std::nullopt, true},
      {"server error, still valid", 30'000, Reply::error(403, ""), false, std::nullopt, true},
      {"refresh token rejected", 30'000, Reply::error(401, "REFRESH_TOKEN_INVALID"), false,
       AppErrorCode::unauthorized, false},
      {"offline, already expired", -1, silent, true, AppErrorCode::offline, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    sign_in(c.remaining_ms);
    server.script("POST", kRefresh, c.refresh_reply);
    auto result = start(get_json_etag(session, kMe));
    if (c.needs_timeout) {
      ASSERT_TRUE(drive_until([&] { return server.count("POST", kRefresh) == 1; }));
      // The time-out uses up 15 of the 30 seconds left, so in the first case the old token is
      // still valid for 15 seconds and the request goes out with it.
      trt.advance(15s);
    }
    auto me = finish(result);
    if (c.error) {
      ASSERT_FALSE(me.ok());
      EXPECT_EQ(me.error().code, *c.error);
      // No usable token was left, so the read itself must not be sent.
      EXPECT_EQ(server.count("GET", kMe), 0u);
    } else {
      ASSERT_TRUE(me.ok()) << me.error().message;
      EXPECT_EQ(server.requests_to("GET", kMe).at(0).header("X-Talvoro-Token"), tokens.access_token);
    }
    EXPECT_EQ(stored().has_value(), c.session_kept);
  }
}

TEST_F(BackendItest, RefreshRepliesAreChecked) {
  const std::string access = token(build::kAccessTokenPrefix, 'b');
  const std::string refresh = token(build::kRefreshTokenPrefix, 'c');
  const auto reply = [&](Json patch) {
    Json j{{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 3600}, {"device_id", "d2"}};
    // The patch overwrites or adds just the fields it names, so each case differs from a good
    // reply in one point.
    j.merge_patch(patch);
    return Reply::json(200, j);
  };
  struct Case {
    const char* name;
    Reply r;
    bool accepted;
  };
  std::string dotted = access;
  dotted[4] = '.';
  // expires_in must be a whole number from 1 to 604,800, the seconds in seven days; 0, 604,801 and
  // 60.5 fall outside. Tokens must have the right prefix and no foreign characters.
  const std::vector<Case> cases = {
      {"week", reply(Json{{"expires_in", 604800}}), true},
      {"zero", reply(Json{{"expires_in", 0}}), false},
      {"week and a second", reply(Json{{"expires_in", 604801}}), false},
      {"dotted access token", reply(Json{{"access_token", dotted}}), false},
      {"refresh prefix as access", reply(Json{{"access_token", token(build::kRefreshTokenPrefix, 'b')}}), false},
      {"fractional", reply(Json{{"expires_in", 60.5}}), false},
      {"not json", Reply::raw(200, "{"), false},
      {"other user", reply(Json{{"user", {{"id", "u2"}}}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(3600'000);
    const auto before = *stored();
    server.script("POST", kRefresh, c.r);
    const std::int64_t now = trt.time().now_epoch_ms();
    // The token has an hour left, but naming the current one as the caller's token makes the
    // refresh happen all the same.
    auto renewed = trt.run(refresh_with_lock(session, before.access_token), 10000ms);
    if (c.accepted) {
      ASSERT_TRUE(renewed.ok());
      EXPECT_EQ(*renewed, access);
      EXPECT_EQ(stored()->user, before.user);
      EXPECT_EQ(stored()->refresh_expires_at, "");
      EXPECT_EQ(stored()->device_id, "d2");
      const std::int64_t secs = c.r.body.find("604800") != std::string::npos ? 604800 : 3600;
      // Seconds become milliseconds on top of the current time: a week adds 604,800,000.
      EXPECT_EQ(stored()->access_expires_at_ms, now + secs * 1000);
    } else {
      ASSERT_FALSE(renewed.ok());
      EXPECT_EQ(renewed.error(), app_error_default(AppErrorCode::server));
      // A refused reply must not leave a mixture behind, so the whole session is compared.
      EXPECT_EQ(*stored(), before);
    }
  }
}

TEST_F(BackendItest, ARefreshThatLostItsSessionIsDiscarded) {
  const Reply accepted = Reply::json(200, Json{{"access_token", token(build::kAccessTokenPrefix, 'z')},
                                               {"refresh_token", token(build::kRefreshTokenPrefix, 'z')},
                                               {"expires_in", 60},
                                               {"device_id", "d"}});
  // Both outcomes come too late: the accepted reply must not bring the session back, and the
  // rejection must not end it a second time.
  for (Reply late : {accepted, Reply::error(401, "REFRESH_TOKEN_INVALID")}) {
    SCOPED_TRACE(late.status);
    server.clear_log();
    sign_in(3600'000);
    const auto current = *stored();
    late.delay = 300ms;
    server.script("POST", kRefresh, late);
    auto result = start(refresh_with_lock(session, current.access_token));
    ASSERT_TRUE(drive_until([&] { return server.count("POST", kRefresh) == 1; }));
    // Another request ends the session while the refresh is under way.
    trt.run(session.sign_out_if_current(current.refresh_token));
    // Read after the session has ended, so any further change caused by the late reply would show.
    const auto generation = session.session_generation();
    auto renewed = finish(result);
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(renewed.error(), app_error_default(AppErrorCode::unauthorized));
    EXPECT_FALSE(stored());
    EXPECT_EQ(session.session_generation(), generation);
  }
}

// A request begun under one session never ends a session put in place while
// it was under way.
TEST_F(BackendItest, ALateSecondRejectionLeavesANewerSessionAlone) {
  sign_in(3600'000, "u1");
  Reply first = Reply::error(401, "TOKEN_INVALID");
  Reply second = Reply::error(401, "TOKEN_INVALID");
  second.delay = 400ms;
  server.script("GET", kMe, first);
  server.script("GET", kMe, second);
  auto result = start(get_json_etag(session, kMe));
  // The second GET is the retry with u1's renewed token. Its answer is held for 400 ms, which
  // leaves time to change the session under it.
  ASSERT_TRUE(drive_until([&] { return server.count("GET", kMe) == 2; }));
  // Meanwhile the user signs out and someone signs in.
  trt.run(session.remove_session());
  sign_in(3600'000, "u2");
  const auto newer = *stored();
  auto me = finish(result);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().code, AppErrorCode::unauthorized);
  ASSERT_TRUE(stored());
  // The rejection belongs to u1's refresh token, and sign_out_if_current compares that with the
  // stored one, so u2's session stays.
  EXPECT_EQ(*stored(), newer);
  EXPECT_FALSE(session.session_ended());
  EXPECT_EQ(stored_secret(), serialize_stored_session(newer));
}

TEST_F(BackendItest, TheRetryIsNotSentWithAnotherSessionsToken) {
  sign_in(3600'000, "u1");
  Reply first = Reply::error(401, "TOKEN_INVALID");
  // The delay keeps the first request open while u1 leaves and u2 signs in, which takes the
  // generation from 1 to 3. The 401 then belongs to a session that is gone.
  first.delay = 400ms;
  server.script("GET", kMe, first);
  auto result = start(get_json_etag(session, kMe));
  ASSERT_TRUE(drive_until([&] { return server.count("GET", kMe) == 1; }));
  trt.run(session.remove_session());
  sign_in(3600'000, "u2");
  auto me = finish(result);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().code, AppErrorCode::unauthorized);
  // A retry here would have carried out u1's request in u2's account.
  EXPECT_EQ(server.count("GET", kMe), 1u);
  EXPECT_EQ(stored()->user.id, "u2");
}

// The same for a token renewed ahead of its expiry: a request that waited for
// the refresh lock while another sign-in completed is not sent with the new
// session's token.
TEST_F(BackendItest, ARequestThatWaitedForTheRefreshIsNotSentWithAnotherSessionsToken) {
  sign_in(10'000, "u1");
  auto held = session.refresh_lock().try_lock();  // a sign-in exchange under way
  ASSERT_TRUE(held);
  auto result = start(get_json_etag(session, kMe));
  // Nothing visible marks the moment when the request starts to wait for the lock, so the runtime
  // is simply given several turns to get it there.
  for (int i = 0; i < 20; ++i) trt.settle(2ms);
  // This completes although the refresh lock is held: install_session leaves that lock to its
  // caller.
  sign_in(3600'000, "u2");
  held->release();
  auto me = finish(result);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().code, AppErrorCode::unauthorized);
  EXPECT_EQ(server.count("GET", kMe), 0u);
  EXPECT_EQ(server.count("POST", kRefresh), 0u);
  EXPECT_EQ(stored()->user.id, "u2");
}

TEST_F(BackendItest, ASlowCredentialWriteDoesNotHoldTheSessionLock) {
  sign_in(10'000);
  // Blocked after the sign-in, so that its own save goes through and the save of the renewed
  // session is the one that hangs.
  store.block(Op::set);
  auto result = start(get_json_etag(session, kMe));
  // Each check waits just 1 ms, so that drive_until keeps running the coroutines that lead to the
  // write.
  ASSERT_TRUE(drive_until([&] { return store.wait_blocked(Op::set, 1ms); }));
  // The interface thread reads the session while the write hangs.
  auto reader = std::async(std::launch::async, [&] { return stored()->access_token; });
  // The read runs on another thread with a time limit, so a session lock held during the write
  // would fail the test instead of freezing it.
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  const std::string renewed = reader.get();
  // The renewed token is in use before it is saved: the session changes in memory first, and the
  // store follows.
  EXPECT_NE(renewed, tokens.access_token);
  EXPECT_EQ(session.current_user_id()->user_id, "u1");
  store.release(Op::set);
  ASSERT_TRUE(finish(result).ok());
  EXPECT_EQ(stored_secret(), serialize_stored_session(*stored()));
}

TEST_F(BackendItest, TokensThatAreNotHeaderSafeNeverReachTheWire) {
  // The line break in the token would start a header of its own. Installing such a session
  // succeeds; it is the sending that fails, with the same error as when there is no connection.
  StoredSession bad{"tva_x\r\nX-Evil: 1", "tvr_y", trt.time().now_epoch_ms() + 3600'000, "", "d", UserInfo{"u1", {}, {}}};
  ASSERT_TRUE(trt.run(session.install_session(bad)));
  auto me = fetch_me();
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error(), offline_error());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(BackendItest, RevokeSendsTheTokenAndAnEmptyObject) {
  sign_in(3600'000);
  trt.run(revoke_session(session, tokens.access_token), 10000ms);
  const auto sent = server.requests_to("POST", "/api/desktop/token/revoke").at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(sent.header("X-Talvoro-Token"), tokens.access_token);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, "{}");
  // Shows that the backend really gave up the token, not just that a request was made.
  EXPECT_FALSE(server.auth().access_token_valid(tokens.access_token));
  // Its failures are dropped.
  server.script("POST", "/api/desktop/token/revoke", Reply::raw(500, ""));
  // There is no result to look at; the call has to finish normally despite the 500.
  trt.run(revoke_session(session, tokens.access_token), 10000ms);
}

}  // namespace
}  // namespace talvoro
