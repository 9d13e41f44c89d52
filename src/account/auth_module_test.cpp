#include "src/account/auth_module.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/account/token_store.h"
#include "platform/sim/sim_credential_store.h"
#include "platform/sim/sim_host_name.h"
#include "platform/sim/sim_random_source.h"
#include "src/shell/desktop.h"
#include "src/shell/links.h"
#include "src/shell/windows.h"
#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

class AuthCommandsTest : public testing_support::AppFixture {
 protected:
  // The real account module, with the links it is handed noted down.
  class Account final : public AccountSubsystem {
   public:
    Account(AuthPlatform p, AuthCommandsTest& t) : AccountSubsystem(std::move(p)), t_(t) {}
    void handle_deep_link(std::string_view link) override {
      t_.links_to_sign_in.emplace_back(link);
      AccountSubsystem::handle_deep_link(link);
    }

   private:
    AuthCommandsTest& t_;
  };
  // The desktop's link handling, with the windows counted instead of opened.
  class Desktop final : public DesktopShell {
   public:
    explicit Desktop(AuthCommandsTest& t) : t_(t) {}
    void show_onboarding() override { ++t_.onboarding_shown; }
    void show_main_window() override { ++t_.main_shown; }

   private:
    AuthCommandsTest& t_;
  };

  // `real_windows`: the desktop module itself, whose windows the simulated shell keeps.
  void start_auth(bool real_windows = false) {
    AppModules m;
    m.account = std::make_unique<Account>(AuthPlatform{&credentials, &random, &host_name, nullptr}, *this);
    if (real_windows) {
      m.desktop = std::make_unique<DesktopShell>();
    } else {
      m.desktop = std::make_unique<Desktop>(*this);
    }
    start(std::move(m));
  }

  void TearDown() override {
    // The monitor and a sign-in's expiry are still asleep: end them first.
    if (app) app->account().shut_down(*app);
    rt.settle(std::chrono::milliseconds(50));
    host.reset();
  }

  platform::SimCredentialStore credentials;
  platform::SimRandomSource random;
  platform::SimHostName host_name{"DESKTOP-7H2K9QX"};
  int onboarding_shown = 0;
  int main_shown = 0;
  std::vector<std::string> links_to_sign_in;
};

TEST_F(AuthCommandsTest, SignInStateAndCancelThroughTheDispatcher) {
  start_auth();
  EXPECT_EQ(call("onboarding", "auth_state").json, R"({"status":"signed_out"})");
  EXPECT_EQ(call("main", "net_online").json, "true");

  auto signed_in = call("onboarding", "auth_sign_in");
  ASSERT_TRUE(signed_in.ok) << signed_in.json;
  const Json pairing = Json::parse(signed_in.json);
  ASSERT_EQ(opener.opened().size(), 1u);
  EXPECT_TRUE(opener.opened()[0].starts_with("https://talvoro.id/desktop/masuk?challenge="));
  EXPECT_NE(opener.opened()[0].find("&perangkat=DESKTOP-7H2K9QX&platform=windows"), std::string::npos);
  const Json state = Json::parse(call("main", "auth_state").json);
  EXPECT_EQ(state.at("status"), "waiting");
  EXPECT_EQ(state.at("pairing"), pairing.at("pairing"));

  EXPECT_TRUE(call("onboarding", "auth_reopen_browser").ok);
  EXPECT_EQ(opener.opened().size(), 2u);
  EXPECT_EQ(call("onboarding", "auth_cancel").json, "null");
  EXPECT_EQ(call("main", "auth_state").json, R"({"status":"signed_out"})");
  EXPECT_EQ(call("onboarding", "auth_reopen_browser").json,
            R"({"code":"no_pending_sign_in","message":"Tidak ada proses masuk yang sedang menunggu. Klik Masuk untuk memulai lagi."})");
}

// The browser can take a while to start; the windows' other commands are
// answered meanwhile, and what the sign-in announces follows the outcome.
TEST_F(AuthCommandsTest, TheBrowserIsWaitedForWithoutHoldingTheWindows) {
  start_auth();
  auto auth_events = [&] {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) {
      if (e.event == "auth:changed") out.push_back(e.payload);
    }
    return out;
  };
  // Starts a call while the opener is held; true once the opener has been asked.
  auto held_call = [&](const char* command) {
    const auto asked = opener.opened().size();
    opener.hold();
    auto box = shell.call("onboarding", command);
    EXPECT_FALSE(box->reply()) << command << " held the calling thread while the browser started";
    EXPECT_TRUE(rt.settle_until([&] { return opener.opened().size() == asked + 1; })) << command;
    EXPECT_EQ(call("main", "net_online").json, "true") << "another command is answered meanwhile";
    EXPECT_FALSE(box->reply()) << command << " answered before the browser had started";
    return box;
  };
  auto answer = [&](const auto& box) {
    opener.release();
    EXPECT_TRUE(rt.settle_until([&] { return box->reply().has_value(); }));
    return box->reply().value_or(platform::Responder::Reply{});
  };
  const std::string browser_failed = R"({"code":"server","message":"Peramban tidak bisa dibuka. Coba lagi."})";

  auto started = held_call("auth_sign_in");
  EXPECT_TRUE(auth_events().empty()) << "nothing is announced before the browser has started";
  // A page that asks meanwhile sees what the announcements say, so a browser
  // that then fails leaves no page showing a code form.
  EXPECT_EQ(call("main", "auth_state").json, R"({"status":"signed_out"})");
  auto reply = answer(started);
  ASSERT_TRUE(reply.ok) << reply.json;
  const Json pairing = Json::parse(reply.json);
  ASSERT_EQ(auth_events().size(), 1u);
  EXPECT_EQ(Json::parse(auth_events()[0]).at("pairing"), pairing.at("pairing"));

  opener.set_failing(true);
  auto reopened = held_call("auth_reopen_browser");
  EXPECT_EQ(answer(reopened).json, browser_failed);
  EXPECT_EQ(Json::parse(call("main", "auth_state").json).at("status"), "waiting") << "the pending sign-in stays";

  auto failed = held_call("auth_sign_in");
  EXPECT_EQ(call("main", "auth_state").json, R"({"status":"signed_out"})")
      << "the new sign-in is not announced yet, and the one it replaced is gone";
  EXPECT_EQ(answer(failed).json, browser_failed);
  EXPECT_EQ(call("main", "auth_state").json, R"({"status":"signed_out"})");
  // The windows showed the sign-in this one replaced: they are told it is gone.
  ASSERT_EQ(auth_events().size(), 2u);
  EXPECT_EQ(auth_events().back(), R"({"status":"signed_out"})");

  // Cancelled while the browser started: the sign-in is not announced afterwards.
  opener.set_failing(false);
  auto overtaken = held_call("auth_sign_in");
  EXPECT_EQ(call("onboarding", "auth_cancel").json, "null");
  EXPECT_TRUE(answer(overtaken).ok);
  EXPECT_EQ(call("main", "auth_state").json, R"({"status":"signed_out"})");
  ASSERT_EQ(auth_events().size(), 3u);
  EXPECT_EQ(auth_events().back(), R"({"status":"signed_out"})");

  // Nothing was shown: a browser that does not start announces nothing.
  opener.set_failing(true);
  auto lone = held_call("auth_sign_in");
  EXPECT_EQ(answer(lone).json, browser_failed);
  EXPECT_EQ(auth_events().size(), 3u);

  // A second start while the first one's browser starts: the first one's
  // failure leaves the second in place.
  opener.set_failing(true);
  auto first = held_call("auth_sign_in");
  opener.set_failing(false);
  auto second = held_call("auth_sign_in");
  const auto second_reply = answer(second);
  ASSERT_TRUE(rt.settle_until([&] { return first->reply().has_value(); }));
  EXPECT_EQ(first->reply()->json, browser_failed);
  ASSERT_TRUE(second_reply.ok) << second_reply.json;
  EXPECT_EQ(Json::parse(call("main", "auth_state").json).at("pairing"),
            Json::parse(second_reply.json).at("pairing"));
}

TEST_F(AuthCommandsTest, CommandsRefuseBadInputBeforeAnyRequest) {
  start_auth();
  EXPECT_EQ(call("onboarding", "auth_submit_code", R"({"code":"pendek"})").json,
            R"({"code":"invalid_code","message":"Kode harus 43 karakter. Salin lagi dari halaman izin."})");
  EXPECT_EQ(call("onboarding", "auth_submit_code", R"({"code":")" + std::string(43, 'a') + R"("})").json,
            R"({"code":"no_pending_sign_in","message":"Tidak ada proses masuk yang sedang menunggu. Klik Masuk untuk memulai lagi."})");
  EXPECT_EQ(call("main", "meeting", R"({"id":"../me"})").json,
            R"({"code":"not_found","message":"Rapat tidak ditemukan."})");
  EXPECT_EQ(call("main", "meeting_patch_speakers", R"({"id":"x","speakers":{}})").json,
            R"({"code":"not_found","message":"Data tidak ditemukan."})");
  const std::string id = "3f2b8c1e-9d4a-4e7b-8c2d-1a2b3c4d5e6f";
  EXPECT_EQ(call("main", "meeting_patch_summary", R"({"id":")" + id + R"(","patch":{}})").json,
            R"({"code":"invalid_input","message":"Pengaturan tidak valid."})");
  // Nobody is signed in: the reads need no network to say so.
  EXPECT_EQ(call("main", "me").json,
            R"({"code":"unauthorized","message":")" + std::string(default_error_text(AppErrorCode::unauthorized)) + R"("})");
  EXPECT_EQ(call("main", "net_online").json, "true") << "unauthorized leaves the online flag";
  app->account().backend()->net().set_net_online(false);
  EXPECT_EQ(call("main", "net_online").json, "false");
  EXPECT_FALSE(app->online.load()) << "the state's copy follows";
  app->account().backend()->net().set_net_online(true);
  EXPECT_TRUE(app->online.load());
}

TEST_F(AuthCommandsTest, ARestoredSessionIsSignedInAndOwnsTheCache) {
  StoredSession s;
  s.access_token = std::string(build::kAccessTokenPrefix) + std::string(43, 'a');
  s.refresh_token = std::string(build::kRefreshTokenPrefix) + std::string(43, 'r');
  s.access_expires_at_ms = 4'000'000'000'000;
  s.device_id = "dev-1";
  s.user = UserInfo{"user-ani", "ani@contoh.id", std::nullopt};
  credentials.put_secret(build::kAppIdentifier, kSessionCredentialUser, serialize_stored_session(s));
  start_auth();
  EXPECT_EQ(call("main", "auth_state").json,
            R"({"status":"signed_in","user":{"id":"user-ani","email":"ani@contoh.id","nama":null}})");
  EXPECT_EQ(onboarding_shown, 1) << "onboarding is not done in a fresh settings file";
  EXPECT_EQ(testing_support::read_text(data_dir() / "cache" / "pemilik.json"), R"({"user_id":"user-ani"})");

}

TEST_F(AuthCommandsTest, LinksFromASecondStartAndTheLinkFacilityReachSignIn) {
  start_auth();
  const std::string link = "talvoro://auth?code=" + std::string(43, 'c') + "&state=abcdefgh";
  using Links = std::vector<std::string>;
  // No link: nothing reaches sign-in.
  on_second_instance(*app, {"/usr/bin/talvoro-desktop"});
  EXPECT_EQ(links_to_sign_in, Links{});
  // Exactly one argument: handled once, through the facility's notification.
  on_second_instance(*app, {"/usr/bin/talvoro-desktop", link});
  EXPECT_EQ(links_to_sign_in, Links{link});
  // More arguments: found whatever the scheme's case, handled once in normal form.
  links_to_sign_in.clear();
  on_second_instance(*app, {"/usr/bin/talvoro-desktop", "--x", "TALVORO://auth?code=x&state=y  "});
  EXPECT_EQ(links_to_sign_in, Links{"talvoro://auth?code=x&state=y"});
  // The facility's list: every URL in order, or none when one is not a URL.
  links_to_sign_in.clear();
  on_deep_link_urls(*app, to_compact(Json::array({link, link})));
  EXPECT_EQ(links_to_sign_in, (Links{link, link}));
  links_to_sign_in.clear();
  on_deep_link_urls(*app, to_compact(Json::array({link, "not a url"})));
  on_deep_link_urls(*app, R"({"x":1})");
  on_deep_link_urls(*app, "[1]");
  EXPECT_EQ(links_to_sign_in, Links{});

  EXPECT_EQ(parse_deep_link("  TALVORO://auth?code=x&state=y\n"), "talvoro://auth?code=x&state=y");
  EXPECT_EQ(parse_deep_link(" talvoro:bad link "), "talvoro:bad link");
}

TEST_F(AuthCommandsTest, ALinkWhileTheMainWindowAsksToSignInAgainKeepsToTheMainWindow) {
  std::filesystem::create_directories(data_dir());
  testing_support::write_text(settings_file(), R"({"onboarding_selesai": true})");
  start_auth(true);
  // The session ended while the main window was open: it shows the sign-in
  // panel, and the sign-in is started from there.
  (void)shell.destroy_window("onboarding");
  show_main_window(*app);
  ASSERT_TRUE(call("main", "auth_sign_in").ok);
  const std::string wrong_state = "talvoro://auth?code=" + std::string(43, 'c') + "&state=abcdefgh";
  app->account().handle_deep_link(wrong_state);
  EXPECT_FALSE(shell.window("onboarding").has_value()) << "a link with the wrong state";
  EXPECT_TRUE(shell.window("main") && shell.window("main")->visible);
  ASSERT_TRUE(call("main", "auth_cancel").ok);
  (void)shell.destroy_window("onboarding");
  app->account().handle_deep_link(wrong_state);
  EXPECT_FALSE(shell.window("onboarding").has_value()) << "a link without a pending sign-in";
  EXPECT_TRUE(shell.window("main") && shell.window("main")->visible);
}

}  // namespace
}  // namespace talvoro
