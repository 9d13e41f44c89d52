/*
 * Tests the command table and the argument check directly, and the whole bridge through a
 * simulated shell. The fixture tests start the application, install small handlers over names of
 * the table and then call them as a window would, comparing the exact reply text. Counters inside
 * those handlers show whether a refused call got as far as running one. The last test builds a
 * Dispatcher by hand, because it needs only the installing methods.
 */
#include "src/ipc/dispatcher.h"

#include <set>

#include "src/config/permissions.h"
#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

using testing_support::AppFixture;
using testing_support::read_text;

TEST(CommandTable, HoldsThe58NamesOnceWith19Asynchronous) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 58u);
  // The set drops duplicates, so 58 rows giving 58 entries means that no name occurs twice.
  std::set<std::string_view> names;
  std::set<std::string_view> async;
  for (const auto& c : table) {
    names.insert(c.name);
    if (c.async) async.insert(c.name);
  }
  EXPECT_EQ(names.size(), 58u);
  const std::set<std::string_view> expected_async = {
      "show_main",     "onboarding_done",      "auth_submit_code",       "auth_sign_out",
      "me",            "meetings",             "meeting",                "meeting_patch_speakers",
      "meeting_patch_summary", "recording_start", "recording_stop",      "audio_devices",
      "audio_test_start", "audio_play_test_tone", "meeting_retry_process", "live_set",
      "updater_check", "updater_download",     "updater_install_restart"};
  // The whole set is compared, so a command that changes its kind fails here whichever way it
  // moved.
  EXPECT_EQ(async, expected_async);
  EXPECT_EQ(find_command("me")->name, "me");
  EXPECT_NE(find_command("local_recordings_open_folder"), nullptr);
  // Near misses in case, spacing and punctuation, and "m" as a mere prefix of "me". The empty name
  // also catches a row dropped without lowering the array's size: the filler entry has an empty
  // name and would still count as a 58th distinct one.
  for (const char* near : {"App_info", "app_info ", " app_info", "app-info", "settings_get\n", "", "m"}) {
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
}

TEST(CheckArguments, RefusesMissingAndWrongTypedArgumentsWithPlainText) {
  struct Case {
    const char* command;
    const char* args;
    bool accepted;
  };
  // The pid rows stand on both sides of the 32-bit limit: 4294967295 is the largest value taken,
  // and 4294967296 is refused instead of wrapping to 0. The null rows set the types apart: `text`
  // refuses null, `patch` takes it but must be present, and `minutes` may be null or missing. The
  // unknown key `lain` does no harm.
  const Case cases[] = {
      {"recording_start", "{}", true},
      {"recording_start", R"({"appid":null,"title":"Rapat","pid":4294967295,"live":true})", true},
      {"recording_start", R"({"pid":-1})", false},
      {"recording_start", R"({"pid":1.5})", false},
      {"recording_start", R"({"pid":4294967296})", false},
      {"recording_start", R"({"live":"ya"})", false},
      {"clipboard_write", "{}", false},
      {"clipboard_write", R"({"text":null})", false},
      {"clipboard_write", R"({"text":"a","lain":1})", true},
      {"settings_update", "{}", false},
      {"settings_update", R"({"patch":null})", true},
      {"open_web", R"({"target":"jadwal"})", true},
      {"detector_pause", R"({"minutes":null})", true},
      {"detector_pause", "{}", true},
      {"detector_pause", R"({"minutes":"5"})", false},
      {"detector_rule_set", R"({"appid":"zoom","rule":"otomatis"})", true},
      {"detector_rule_set", R"({"appid":"zoom","rule":"Otomatis"})", false},
      {"detector_rule_set", R"({"rule":"tanya"})", false},
      {"panel_set_always_on_top", R"({"enabled":1})", false},
      {"updater_snooze", R"({"versi":"0.5.0"})", true},
      {"updater_snooze", "{}", false},
  };
  for (const auto& c : cases) {
    auto args = parse_json(c.args);
    ASSERT_TRUE(args.ok());
    auto refused = check_arguments(*find_command(c.command), *args);
    EXPECT_EQ(!refused.has_value(), c.accepted) << c.command << " " << c.args;
  }
  // The loop above sees only whether a call is refused; these two fix the wording for a missing
  // argument and for one of the wrong type.
  auto missing = check_arguments(*find_command("clipboard_write"), Json::object());
  EXPECT_EQ(*missing, "perintah clipboard_write tanpa argumen text");
  auto wrong = check_arguments(*find_command("live_set"), Json{{"enabled", "ya"}});
  EXPECT_EQ(*wrong, "perintah live_set: argumen enabled bertipe salah");
}

class DispatcherTest : public AppFixture {};

TEST_F(DispatcherTest, TheBridgeAnswersUnknownNamesAndBadArgumentsWithPlainText) {
  start();
  int ran = 0;
  // Replaces any handler that start() installed under this name, so `ran` counts the calls that
  // reach it.
  host->dispatcher()->on_sync("net_online", [&](CommandContext&, const Json&) -> CommandResult {
    ++ran;
    return std::string("true");
  });
  struct Case {
    const char* name;
    const char* args;
    const char* reply;
  };
  // The name is repeated in the reply as it came, which is why the row with a trailing space
  // expects two spaces before "tidak". An array and broken JSON share one refusal, as both fail to
  // give an object.
  const Case cases[] = {
      {"Net_online", "{}", R"("perintah Net_online tidak dikenal")"},
      {"net_online ", "{}", R"("perintah net_online  tidak dikenal")"},
      {"net-online", "{}", R"("perintah net-online tidak dikenal")"},
      {"net_online", "[]", R"("perintah net_online: argumen harus berupa objek JSON")"},
      {"net_online", "{", R"("perintah net_online: argumen harus berupa objek JSON")"},
      {"clipboard_write", "{}", R"("perintah clipboard_write tanpa argumen text")"},
  };
  for (const auto& c : cases) {
    auto reply = call("main", c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.json, c.reply) << c.name;
  }
  EXPECT_EQ(ran, 0);
  // The same handler now runs once, so the zero before it came from the refusals and not from a
  // handler that was never reachable.
  auto ok = call("main", "net_online", R"({"lain":true})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "true");
  EXPECT_EQ(ran, 1);
}

TEST_F(DispatcherTest, ARefusedGrantRunsNoHandlerAndEmitsNothing) {
  std::vector<std::pair<std::string, std::string>> asked;
  grants = [&](std::string_view label, std::string_view origin, std::string_view command) {
    EXPECT_EQ(origin, "app://localhost");
    asked.emplace_back(label, command);
    return label == "main";
  };
  start();
  // Drops the events of the start, so that the check for none below concerns the refused call
  // alone.
  shell.clear_events();
  const auto before = read_text(settings_file());

  auto refused = call("pil", "settings_update", R"({"patch":{"autostart":false}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("perintah settings_update tidak diizinkan untuk jendela pil")");
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(read_text(settings_file()), before);
  EXPECT_TRUE(app->settings_copy().autostart);

  EXPECT_TRUE(call("main", "settings_update", R"({"patch":{"autostart":false}})").ok);
  EXPECT_FALSE(app->settings_copy().autostart);
  // Two calls and two questions: the gate is asked once per call, for the refused one as well as
  // the granted one.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"pil", "settings_update"}));
}

TEST_F(DispatcherTest, APageFromAnotherOriginIsRefusedInAnyWindow) {
  // Uses the application's own gate instead of a test lambda, since the origin rule is what is
  // tested.
  grants = config::gate_allows;
  start();
  shell.clear_events();
  int ran = 0;
  host->dispatcher()->on_sync("updater_window_opened", [&](CommandContext&, const Json&) -> CommandResult {
    ++ran;
    return std::string("null");
  });
  for (const char* origin : {"https://talvoro.id", "null", "app://localhost:1", "app://evil", "APP://localhost"}) {
    const auto reply = shell.call("main", "updater_window_opened", "{}", origin)->reply();
    ASSERT_TRUE(reply) << origin;
    EXPECT_FALSE(reply->ok) << origin;
  }
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(shell.events().empty());
  // The same window and command succeed from the usual origin, so the refusals above were due to
  // the origin alone.
  EXPECT_TRUE(call("main", "updater_window_opened").ok);
  EXPECT_EQ(ran, 1);
}

// The page sends a `label` of its own. It is an argument the command does not list, so it is
// ignored, and the handler sees the window that made the call.
TEST_F(DispatcherTest, TheLabelComesFromTheNativeSide) {
  start();
  std::string seen;
  host->dispatcher()->on_sync("updater_window_opened", [&](CommandContext& ctx, const Json&) -> CommandResult {
    seen = ctx.label;
    return std::string("null");
  });
  (void)call("tray", "updater_window_opened", R"({"label":"main"})");
  EXPECT_EQ(seen, "tray");
}

TEST_F(DispatcherTest, ACommandWithoutItsServiceAnswersACodedError) {
  start();
  // Both kinds are in the list: a missing handler is noticed before the kind matters, so the
  // answer is the same.
  for (const char* name : {"auth_state", "recording_state", "me", "updater_check"}) {
    auto reply = call("main", name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"({"code":"server","message":"Fitur ini belum tersedia di versi aplikasi ini."})")
        << name;
  }
}

TEST_F(DispatcherTest, HandlerErrorsAndExceptionsAnswerCodedErrors) {
  start();
  auto& d = *host->dispatcher();
  d.on_sync("auth_state", [](CommandContext&, const Json&) -> CommandResult {
    return fail(AppErrorCode::not_found, "Data tidak ditemukan.");
  });
  // The exception is caught in handle() itself, and its text "rusak" does not reach the page.
  d.on_sync("auth_cancel", [](CommandContext&, const Json&) -> CommandResult {
    throw std::runtime_error("rusak");
  });
  // The JSON library writes infinity as null; it is the byte 0xff, not valid UTF-8, that makes
  // dump() throw.
  d.on_sync("auth_sign_in", [](CommandContext&, const Json&) -> CommandResult {
    // A value that cannot be written as JSON.
    return Json(std::numeric_limits<double>::infinity()).dump(-1, ' ', false, Json::error_handler_t::strict) +
           Json("\xff").dump();
  });
  // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
  // exception arises inside the task and not in the call that creates it.
  d.on_async("me", [](CommandContext, Json) -> rt::Task<CommandResult> {
    throw std::runtime_error("rusak");
    co_return std::string("null");
  });
  EXPECT_EQ(call("main", "auth_state").json, R"({"code":"not_found","message":"Data tidak ditemukan."})");
  const std::string server =
      R"({"code":"server","message":"Server talvoro sedang bermasalah. Coba lagi beberapa saat lagi."})";
  EXPECT_EQ(call("main", "auth_cancel").json, server);
  EXPECT_EQ(call("main", "auth_sign_in").json, server);
  EXPECT_EQ(call("main", "me").json, server);
  EXPECT_TRUE(call("main", "settings_get").ok) << "the dispatcher keeps working";
}

TEST_F(DispatcherTest, AsynchronousCommandsAnswerWhenTheirTaskEnds) {
  start();
  // Context and arguments are taken by value, so `args` can still be read after the sleep, long
  // after handle() has returned.
  host->dispatcher()->on_async("meeting", [](CommandContext ctx, Json args) -> rt::Task<CommandResult> {
    co_await ctx.app.env.runtime.sleep_for(std::chrono::seconds(5));
    co_return to_compact(Json{{"id", args.at("id")}});
  });
  auto box = shell.call("main", "meeting", R"({"id":"x"})");
  // Lets the task get as far as its sleep, so the missing reply means that it is waiting and not
  // that it was never started.
  rt.settle();
  EXPECT_FALSE(box->reply()) << "the dispatcher returns before the task ends";
  rt.advance(std::chrono::seconds(5));
  ASSERT_TRUE(box->reply());
  EXPECT_TRUE(box->reply()->ok);
  EXPECT_EQ(box->reply()->json, R"({"id":"x"})");
}

TEST(DispatcherKinds, InstallingAHandlerOfTheWrongKindIsAProgrammingError) {
  platform::SimShell shell;
  platform::SimOpener opener;
  platform::SimOsInfo os;
  testing_support::TempDir tmp;
  platform::SimFolders folders(tmp.path());
  testing_support::TestRuntime rt;
  AppState app(AppEnv{shell, opener, os, folders, testing_support::real_files(), rt.runtime()}, {}, "https://talvoro.id", {}, {});
  // No grant check is needed, as no call is made.
  Dispatcher d(app, nullptr);
  // Empty handlers will do, because the kind is checked before anything is stored. `me` is
  // asynchronous, so on_staged refuses it just as on_sync does.
  EXPECT_THROW(d.on_sync("me", {}), std::logic_error);
  EXPECT_THROW(d.on_async("app_info", {}), std::logic_error);
  EXPECT_THROW(d.on_staged("me", {}), std::logic_error);
  EXPECT_THROW(d.on_sync("tidak_ada", {}), std::logic_error);
}

}  // namespace
}  // namespace talvoro
