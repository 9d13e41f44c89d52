// The shell's opening commands with the desktop's own opener: a stand-in for
// xdg-open that runs until the test lets it end.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>

#include "platform/linux/open_in_shell_linux.h"
#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using testing_support::read_text;
using testing_support::write_text;

class OpenInShellItest : public testing_support::AppFixture {
 protected:
  // The application on an opener that waits for `release_` and then ends with
  // `exit_code`, writing each argument it was given on a line of `args_`. It
  // also ends once the test's folder has gone, which a test that releases it
  // just before its end may remove before the opener looks again.
  void start_with_opener(int exit_code) {
    const auto program = tmp.path() / "xdg-open";
    write_text(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args_.string() +
                            "'; done\nwhile [ ! -e '" + release_.string() + "' ]; do [ -d '" + tmp.path().string() +
                            "' ] || exit 1; sleep 0.01; done\nexit " + std::to_string(exit_code) + "\n");
    ::chmod(program.c_str(), 0700);
    // Long enough that only the program's own end decides the outcome.
    xdg_.emplace(program.string(), 60s);
    host = std::make_unique<AppHost>(grants);
    shell.set_handlers(host->handlers());
    auto done = host->setup(AppEnv{shell, *xdg_, os, folders, files, rt.runtime()}, {},
                            SetupOptions{.base_url = "https://talvoro.id", .build_channel = "beta"});
    ASSERT_TRUE(done.ok()) << done.error().message;
    app = host->state();
  }

  // The state refers to the opener: it goes first.
  void TearDown() override { host.reset(); }

  const std::filesystem::path args_ = tmp.path() / "args";
  const std::filesystem::path release_ = tmp.path() / "release";
  std::optional<platform::XdgOpener> xdg_;
};

TEST_F(OpenInShellItest, TheWindowsAreAnsweredWhileXdgOpenRunsAndItsFailureComesBack) {
  start_with_opener(4);
  auto box = shell.call("main", "open_web", R"({"target":{"kind":"jadwal"}})");
  EXPECT_FALSE(box->reply()) << "answered before xdg-open ended";
  EXPECT_TRUE(call("tray", "app_info").ok) << "another window's command is answered while xdg-open runs";
  EXPECT_TRUE(call("main", "settings_get").ok);
  EXPECT_FALSE(box->reply());

  write_text(release_, "");
  ASSERT_TRUE(rt.settle_until([&] { return box->reply().has_value(); }, 20s));
  EXPECT_EQ(box->reply()->json, R"({"code":"server","message":"Peramban tidak bisa dibuka. Coba lagi."})");
  EXPECT_EQ(read_text(args_), "https://talvoro.id/jadwal\n");
}

TEST_F(OpenInShellItest, AnAddressXdgOpenTookIsAnsweredWithNull) {
  start_with_opener(0);
  write_text(release_, "");
  EXPECT_EQ(call("main", "open_web", R"({"target":{"kind":"langganan"}})").json, "null");
  EXPECT_EQ(read_text(args_), "https://talvoro.id/langganan\n");
}

// The opener's wait runs on the blocking pool, which the program's end joins:
// a quit while xdg-open still runs must not wait for it.
TEST_F(OpenInShellItest, TheEndDoesNotWaitForAnXdgOpenStillRunning) {
  start_with_opener(0);
  auto box = shell.call("main", "open_web", R"({"target":{"kind":"jadwal"}})");
  ASSERT_TRUE(rt.settle_until([&] { return std::filesystem::exists(args_); }, 20s)) << "xdg-open was started";
  EXPECT_FALSE(box->reply());
  auto stopped = std::async(std::launch::async, [&] { rt.runtime().stop(); });
  // Bounded only so that a failure ends; the opener would wait its 60 s.
  const bool prompt = stopped.wait_for(10s) == std::future_status::ready;
  write_text(release_, "");
  stopped.wait();
  EXPECT_TRUE(prompt) << "the runtime's stop waited for xdg-open";
}

}  // namespace
}  // namespace talvoro
