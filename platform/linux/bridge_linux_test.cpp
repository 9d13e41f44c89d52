/*
 * Feeds literal inputs to the pure helpers of the bridge, the tray and the notifications and
 * compares the results, with no window or web view. The command reply test is the one with
 * threads: the test's own thread plays the UI thread, a vector of posted tasks stands in for its
 * event loop, and short-lived threads answer or drop the responder. Those threads are joined
 * before the queue is run, which fixes the order of events.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/notifications_linux.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/tray_linux.h"

namespace talvoro::platform {
namespace {

namespace bd = bridge_detail;

TEST(CommandMessage, TakesTheNameAndPassesTheArgumentsThrough) {
  auto call = bd::parse_command_message(R"({"name":"settings_update","args":{"b":[1,"x"],"a":null}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->name, "settings_update");
  EXPECT_EQ(nlohmann::json::parse(call->args_json), nlohmann::json::parse(R"({"a":null,"b":[1,"x"]})"));

  auto bare = bd::parse_command_message(R"({"name":"theme_get"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->args_json, "{}");

  auto scalar = bd::parse_command_message(R"({"name":"x","args":"teks"})");
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(scalar->args_json, "\"teks\"");  // unchecked here: the dispatcher decides

  // The empty text and the unclosed object fail to parse; the array, the string and null parse but
  // are no objects; the remaining two lack a name or have a number for one.
  for (const char* bad : {"", "[]", "\"x\"", R"({"args":{}})", R"({"name":5})", "{\"name\":\"x\"", "null"}) {
    EXPECT_FALSE(bd::parse_command_message(bad).ok()) << bad;
  }
}

TEST(CommandMessage, RefusesArgumentsNestedTooDeepInsteadOfOverflowingTheStack) {
  const std::size_t deep = 1'000'000;
  const std::string message = R"({"name":"settings_update","args":{"patch":)" + std::string(deep, '[') +
                              std::string(deep, ']') + "}}";
  EXPECT_FALSE(bd::parse_command_message(message).ok());

  // The interface's own arguments stay well within the limit.
  std::string nested = "1";
  // Each round adds an object and an array, so 60 rounds make 120 levels; with args and the
  // message itself that is 122, under the limit of 256.
  for (int i = 0; i < 60; ++i) nested = "{\"a\":[" + nested + "]}";
  auto call = bd::parse_command_message(R"({"name":"meeting_patch_summary","args":{"id":"x","patch":)" + nested + "}}");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(nlohmann::json::parse(call->args_json)["patch"], nlohmann::json::parse(nested));
  // Brackets inside texts are no nesting.
  auto text = bd::parse_command_message(R"({"name":"clipboard_write","args":{"text":")" + std::string(5000, '[') +
                                        "\\\"" + std::string(5000, '{') + "\"}}");
  ASSERT_TRUE(text.ok());
  // 5000 + 1 + 5000 characters, the escaped quote counting as one. A depth scan that took that
  // quote for the end of the text would count the braces after it as nesting.
  EXPECT_EQ(nlohmann::json::parse(text->args_json)["text"].get<std::string>().size(), 10'001u);
}

TEST(ReplyEnvelope, CarriesTheValueAsDataAndRefusesBrokenJson) {
  // Holds quotes, a call and a closing script tag, which would break out if the value were pasted
  // into code; as data it comes back unchanged.
  const std::string tricky = R"({"s":"\"); alert(1); (\"</script>"})";
  const auto ok = nlohmann::json::parse(bd::reply_envelope(true, tricky));
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["value"]["s"], "\"); alert(1); (\"</script>");

  const auto err = nlohmann::json::parse(bd::reply_envelope(false, R"({"code":"offline","message":"m"})"));
  EXPECT_EQ(err["ok"], false);
  EXPECT_EQ(err["value"]["code"], "offline");

  // Spliced in unchecked, the third would give a valid envelope with a second ok key, and the last
  // one brace too many.
  for (const char* broken : {"", "}", R"(1,"ok":true)", "{\"a\":1}}"}) {
    const auto r = nlohmann::json::parse(bd::reply_envelope(true, broken));
    EXPECT_EQ(r["ok"], false) << broken;
    EXPECT_EQ(r["value"], "jawaban perintah tidak sah") << broken;
  }
}

TEST(PagePaths, MapTheSchemeToThePageSource) {
  EXPECT_EQ(bd::page_path("/"), "index.html");
  EXPECT_EQ(bd::page_path(""), "index.html");
  EXPECT_EQ(bd::page_path("/index.html"), "index.html");
  EXPECT_EQ(bd::page_path("//assets/app.js"), "assets/app.js");

  EXPECT_TRUE(bd::is_app_uri("app://localhost/index.html#/beranda"));
  EXPECT_TRUE(bd::is_app_uri("app://localhost"));
  for (const char* away : {"https://talvoro.id/", "app://localhost.evil/x", "app://other/", "file:///etc/passwd",
                           "about:blank", "javascript:alert(1)", "data:text/html,x", "APP://localhost/"}) {
    EXPECT_FALSE(bd::is_app_uri(away)) << away;
  }
}

TEST(PageOrigin, IsSchemeHostAndPortOrNull) {
  const std::pair<const char*, const char*> cases[] = {
      {"app://localhost/index.html#/beranda", "app://localhost"},
      {"app://localhost", "app://localhost"},
      {"app://localhost.evil/x", "app://localhost.evil"},
      {"https://Talvoro.id:443/a", "https://talvoro.id"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"about:blank", "null"},
      {"data:text/html,x", "null"},
      {"", "null"},
  };
  for (const auto& [uri, origin] : cases) EXPECT_EQ(bd::page_origin(uri), origin) << uri;
}

// A command's reply that notes what it sent and the thread its last
// reference went on.
struct TrackedReply {
  std::vector<std::string>* sent;
  // Written by each destructor run, also that of the temporary handed to make_shared on this
  // thread; the value left at the end tells where the shared reply went.
  std::thread::id* released_on;
  void send(const Responder::Reply& r) { sent->push_back(r.json); }
  ~TrackedReply() { *released_on = std::this_thread::get_id(); }
};

// Whatever thread answers, and whatever thread drops the responder last, the
// reply is sent and released on the UI thread (this one here).
TEST(CommandReply, IsSentAndReleasedOnTheUiThread) {
  struct Case {
    const char* what;
    bool answer_on_ui;
    bool answer_at_all;
    const char* sent;
  };
  const Case cases[] = {
      {"answered on another thread", false, true, "1"},
      {"answered on the UI thread", true, true, "1"},
      {"never answered", false, false, "\"perintah tidak dijawab\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    std::thread::id released;
    // Guards queued, as post may be called from either thread.
    std::mutex m;
    std::vector<std::function<void()>> queued;
    auto post = [&](std::function<void()> task) {
      std::lock_guard lock(m);
      queued.push_back(std::move(task));
      return true;
    };
    auto reply = std::make_shared<TrackedReply>(TrackedReply{&sent, &released});
    std::optional<Responder> responder(Responder(bd::reply_on_ui_thread(std::move(reply), post,
                                                                        std::this_thread::get_id())));
    std::optional<Responder> held = responder;  // the other thread's copy
    if (c.answer_at_all && c.answer_on_ui) responder->resolve("1");
    // The reply lives on through held, so this reset neither answers nor releases it.
    responder.reset();
    // Runs the tasks on the test's thread. The lock is not taken: the other threads have been
    // joined by then, so none can post.
    const auto run_posted = [&] {
      for (auto& task : queued) task();
      queued.clear();
    };
    if (c.answer_at_all && !c.answer_on_ui) std::thread([&] { held->resolve("1"); }).join();
    run_posted();
    std::thread([&] { held.reset(); }).join();  // the last copy goes on the other thread
    run_posted();
    // Exactly one reply in each case: dropping the last copy sends the fallback text only when
    // nothing was sent before.
    EXPECT_EQ(sent, std::vector<std::string>{c.sent}) << c.what;
    EXPECT_EQ(released, std::this_thread::get_id()) << c.what;
  }
}

TEST(TrayMenuLabel, ShowsADoubledAmpersandAsOne) {
  EXPECT_EQ(menu_label("Live tersedia di Solo && Tim"), "Live tersedia di Solo & Tim");
  EXPECT_EQ(menu_label("A & B"), "A & B");
  // Pairs are taken from the left: four ampersands make two.
  EXPECT_EQ(menu_label("&&&&"), "&&");
  EXPECT_EQ(menu_label("_Keluar"), "_Keluar");  // no mnemonics
}

TEST(NotificationBody, IsEscapedOnlyForServersThatReadMarkup) {
  EXPECT_EQ(notification_detail::body_text("<b>Rapat & notulen</b>", true), "&lt;b&gt;Rapat &amp; notulen&lt;/b&gt;");
  // A server without markup would show the entities literally, so the text is passed on unchanged.
  EXPECT_EQ(notification_detail::body_text("<b>Rapat & notulen</b>", false), "<b>Rapat & notulen</b>");
}

}  // namespace
}  // namespace talvoro::platform
