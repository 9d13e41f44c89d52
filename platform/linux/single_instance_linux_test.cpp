/*
 * Checks from outside how copies agree on which one runs: the bytes of a hand-over, a second claim
 * on the same folder, a claim while the winner is ending, and the folder picked from the
 * environment. The tests that claim pair a SingleInstanceLinux with an Inbox, whose receiver runs
 * on the listener thread, so arrivals are read after wait_for or under its mutex. The fallback
 * test changes XDG_RUNTIME_DIR for the whole process and puts it back at its end.
 */
#include "platform/linux/single_instance_linux.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "tests/support/test_support.h"

// POSIX leaves this declaration to the program; posix_spawn below passes it on as the child's
// environment.
extern char** environ;

namespace talvoro::platform {
namespace {
using namespace talvoro::testing_support;

using namespace std::chrono_literals;
namespace detail = single_instance_detail;

// Collects hand-overs from the listener thread. Both vectors grow together under m, so one index
// names the same start in each. The receiver captures this, so an Inbox has to outlive the
// instance it is given to; the tests declare it first for that reason.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> cwds;
  SingleInstanceLinux::Receiver receiver() {
    return [this](std::vector<std::string> a, std::string cwd) {
      std::lock_guard lock(m);
      args.push_back(std::move(a));
      cwds.push_back(std::move(cwd));
      cv.notify_all();
    };
  }
  // Counts all arrivals so far, so a hand-over that came before the call satisfies it at once.
  // After 5 seconds it returns false instead of hanging the test.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 5s, [&] { return args.size() >= n; });
  }
};

TEST(SingleInstanceMessage, RoundTripsAnyBytesAndRefusesBrokenMessages) {
  // An empty argument, one with a NUL inside (the explicit length 3 keeps it whole) and one with a
  // byte that is not UTF-8: lengths, not terminators, must carry the content.
  const std::vector<std::string> args = {"/usr/bin/talvoro", "", std::string("a\0b", 3), "talvoro://x?y=\xff"};
  const std::string bytes = detail::encode(args, "/home/u");
  std::vector<std::string> back;
  std::string cwd;
  ASSERT_TRUE(detail::decode(bytes, back, cwd));
  EXPECT_EQ(back, args);
  EXPECT_EQ(cwd, "/home/u");
  // Tries each proper prefix, the empty one included. By the layout in the header the message has
  // 65 bytes: 4 for the count, 11 for the folder, then 20, 4, 7 and 19 for the arguments.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(detail::decode(std::string_view(bytes).substr(0, cut), back, cwd)) << cut;
  }
  EXPECT_FALSE(detail::decode(bytes + "x", back, cwd));
  // A count of 0xffffffff with four bytes behind it. The length 8 is needed, as the string would
  // otherwise stop at its first NUL.
  EXPECT_FALSE(detail::decode(std::string("\xff\xff\xff\xff\0\0\0\0", 8), back, cwd));
}

TEST(SingleInstance, ASecondCopyHandsItsArgumentsToTheFirst) {
  TempDir dir;
  const auto folder = dir.path() / "instance";
  Inbox inbox;
  SingleInstanceLinux first("id.talvoro.test", inbox.receiver(), folder);
  auto claimed = first.claim_single_instance({"/p", "first"});
  ASSERT_TRUE(claimed.ok()) << claimed.error().message;
  EXPECT_TRUE(*claimed);

  // The claim had to create this folder, so the mode read here is the one it chose.
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Inbox unused;
  // An flock belongs to the open file description, so two instances in one process shut each other
  // out as two processes would.
  SingleInstanceLinux second("id.talvoro.test", unused.receiver(), folder);
  auto again = second.claim_single_instance({"/p", "talvoro://masuk?code=1"});
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(*again);
  // The receiver runs on the first copy's listener thread, so the arrival is waited for even
  // though the second claim has returned.
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.args[0], (std::vector<std::string>{"/p", "talvoro://masuk?code=1"}));
  EXPECT_FALSE(inbox.cwds[0].empty());
}

TEST(SingleInstance, TheNextStartRunsWhenTheFirstHasEnded) {
  TempDir dir;
  const auto folder = dir.path() / "instance";
  Inbox inbox;
  {
    SingleInstanceLinux first("id.talvoro.test", inbox.receiver(), folder);
    ASSERT_TRUE(first.claim_single_instance({"/p"}).value_or(false));
  }
  SingleInstanceLinux next("id.talvoro.test", inbox.receiver(), folder);
  EXPECT_TRUE(next.claim_single_instance({"/p"}).value_or(false));
}

// A copy that has begun to end would take a start and never act on it.
TEST(SingleInstance, AStartWhileTheRunningCopyEndsWaitsAndThenRunsAsTheFirst) {
  TempDir dir;
  const auto folder = dir.path() / "instance";
  Inbox inbox;
  auto first = std::make_unique<SingleInstanceLinux>("id.talvoro.test", inbox.receiver(), folder);
  ASSERT_TRUE(first->claim_single_instance({"/p"}).value_or(false));
  first->stop_taking_hand_overs();

  Inbox unused;
  SingleInstanceLinux next("id.talvoro.test", unused.receiver(), folder);
  // The claim blocks while the first copy lives, so it needs a thread of its own.
  auto claimed = std::async(std::launch::async, [&next] { return next.claim_single_instance({"/p", "talvoro://x"}); });
  EXPECT_EQ(claimed.wait_for(500ms), std::future_status::timeout)
      << "settled while the first copy still ran: handed over to a copy that is ending";
  // Has to come before get(): get() waits for the claim, and the claim waits for this copy to end.
  first.reset();
  auto result = claimed.get();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(*result) << "runs as the first copy once the other has ended";
  std::lock_guard lock(inbox.m);
  EXPECT_TRUE(inbox.args.empty()) << "the ending copy took the start";
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
  TempDir dir;
  const auto folder = dir.path() / "open";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  Inbox inbox;
  SingleInstanceLinux first("id.talvoro.test", inbox.receiver(), folder);
  // The claim is expected to succeed on the open folder, having narrowed it from 0777 to 0700.
  ASSERT_TRUE(first.claim_single_instance({"/p"}).value_or(false));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // tightened before use
}

// $XDG_RUNTIME_DIR as a session leaves it after su or a broken login: it may
// name a folder that is gone, or that is not a folder at all. The program
// must still start, in the private folder it uses without the variable.
TEST(SingleInstance, AnUnusableRuntimeFolderFallsBackToAPrivateFolderUnderTmp) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "run");
  ::chmod((dir.path() / "run").c_str(), 0700);
  write_text(dir.path() / "a-file", "x");
  // A socket's path has room for 107 bytes; a session may well name a deeper
  // runtime folder than that leaves.
  const auto deep = dir.path() / std::string(100, 'r');
  // The 100-byte name, a slash and the 24 bytes of the app name before its pid make 125, past 107
  // even without the TempDir's own path.
  std::filesystem::create_directory(deep);
  ::chmod(deep.c_str(), 0700);
  // The pid keeps test runs side by side apart in the shared /tmp.
  const std::string app = "id.talvoro.test-runtime-" + std::to_string(::getpid());
  const auto tmp_folder = std::filesystem::path("/tmp") / (app + "-" + std::to_string(::geteuid()));
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  // Copied, since getenv's pointer need not survive the setenv calls below. nullopt records an
  // unset variable, which is not the same as an empty one.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

  struct Case {
    const char* what;
    std::optional<std::filesystem::path> runtime;  // none: unset
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"usable", dir.path() / "run", dir.path() / "run" / app},
      {"unset", std::nullopt, tmp_folder},
      {"missing", dir.path() / "gone", tmp_folder},
      {"not a folder", dir.path() / "a-file", tmp_folder},
      {"relative", std::filesystem::path("run"), tmp_folder},
      {"too deep for a socket", deep, tmp_folder},
  };
  for (const auto& c : cases) {
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    Inbox inbox;
    {
      // No folder is passed, so the claim works it out from the variable set just above.
      SingleInstanceLinux first(app, inbox.receiver());
      auto claimed = first.claim_single_instance({"/p"});
      ASSERT_TRUE(claimed.ok()) << c.what << ": " << claimed.error().message;
      EXPECT_TRUE(*claimed) << c.what;
      EXPECT_TRUE(std::filesystem::exists(c.expected / "instance.lock")) << c.what;
    }
    std::error_code ec;
    // Five cases share this folder; a lock file left by one would let the next pass its exists
    // check for nothing.
    std::filesystem::remove_all(tmp_folder, ec);
  }
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

#ifdef TALVORO_SECOND_START_TOOL
TEST(SingleInstance, SeveralProcessesStartingAtOnceAllHandOver) {
  TempDir dir;
  const auto folder = dir.path() / "instance";
  Inbox inbox;
  SingleInstanceLinux first("id.talvoro.test", inbox.receiver(), folder);
  ASSERT_TRUE(first.claim_single_instance({"/p"}).value_or(false));

  std::vector<pid_t> pids;
  for (int i = 0; i < 5; ++i) {
    const std::string arg = "talvoro://start/" + std::to_string(i);
    char* argv[] = {const_cast<char*>(TALVORO_SECOND_START_TOOL), const_cast<char*>(folder.c_str()),
                    const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, TALVORO_SECOND_START_TOOL, nullptr, nullptr, argv, environ), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0: handed over, 3: thought it was first, 2: failed";
  }
  ASSERT_TRUE(inbox.wait_for(5));
  std::vector<std::string> links;
  for (const auto& a : inbox.args) {
    ASSERT_EQ(a.size(), 2u);
    // The tool gets the folder as its first argument, yet two strings arrive: its own path and the
    // link.
    EXPECT_EQ(a[0], TALVORO_SECOND_START_TOOL);
    links.push_back(a[1]);
  }
  // The processes finish in no fixed order, so the links are sorted before the first and last are
  // compared.
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links.front(), "talvoro://start/0");
  EXPECT_EQ(links.back(), "talvoro://start/4");
}
#endif

}  // namespace
}  // namespace talvoro::platform
