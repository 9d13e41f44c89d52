/*
 * Runs XdgOpener against small shell scripts written into a temporary directory, which append the
 * arguments they receive to a file named args. The tests judge open() by the Status it returns and
 * by that file: its content shows how the target arrived, its absence that no script was given
 * one. Programs that are missing, that fail or that keep running take the different ways through
 * start(). The last test leaves the opener and checks the kernel version reading instead.
 */
#include "platform/linux/open_in_shell_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/os_version_linux.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// A stand-in for xdg-open that writes each argument on a line of its own.
std::string fake_opener(const TempDir& dir, const std::string& name, const std::string& tail) {
  const auto path = dir / name;
  // The loop appends, so scripts that share a directory also share one args file and a second
  // start would show up in it. The tail runs afterwards and decides the exit status or how long
  // the script lives.
  write_text(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (dir / "args").string() +
                       "'; done\n" + tail + "\n");
  ::chmod(path.c_str(), 0700);
  return path.string();
}

TEST(XdgOpener, PassesTheTargetAsOneArgumentWithoutAShell) {
  TempDir dir;
  XdgOpener opener(fake_opener(dir, "open", "exit 0"));
  // A shell in between would split this at the blank or the semicolon and run touch, which would
  // create the file pwned.
  const std::string target = "https://talvoro.id/a b;touch '" + (dir / "pwned").string() + "' $(id) `id` \"q\"";
  ASSERT_TRUE(opener.open(target).ok());
  // One line equal to the whole target shows a single argument; split at the blank, it would fill
  // two lines.
  EXPECT_EQ(read_text(dir / "args"), target + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

// The browser it starts lives on: it must take none of the program's files
// or connections with it, not even those opened without close-on-exec.
TEST(XdgOpener, TheOpenedProgramGetsOnlyTheStandardStreams) {
  TempDir dir;
  // O_CLOEXEC is left out on purpose: exec alone would hand this descriptor on, so only the
  // closing step in start() can keep it from the script.
  const int held = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  // Descriptors 0 to 2 are redirected to /dev/null in the child, so a file held there would prove
  // nothing about the closing from 3 upwards.
  ASSERT_GE(held, 3);
  // $$ is the pid of the shell itself, so the links describe the script's descriptors and not
  // those of readlink.
  const auto script = fake_opener(dir, "open", "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" +
                                                   (dir / "fds").string() + "'\nexit 0");
  ASSERT_TRUE(XdgOpener(script).open("https://talvoro.id").ok());
  ::close(held);
  // What the shell opened itself: the streams on /dev/null, its script and
  // the list it writes.
  std::vector<std::string> others;
  const std::string fds = read_text(dir / "fds").value_or("");
  for (std::size_t at = 0; at < fds.size();) {
    // Without a further newline find() gives npos, which min() cuts to the text's size; at then
    // moves past the end and the loop stops.
    const auto end = std::min(fds.find('\n', at), fds.size());
    const std::string target = fds.substr(at, end - at);
    if (target != "/dev/null" && target != script && target != (dir / "fds").string()) others.push_back(target);
    at = end + 1;
  }
  EXPECT_TRUE(others.empty()) << "also open: " << testing::PrintToString(others);
}

TEST(XdgOpener, AFailedOpenIsReported) {
  TempDir dir;
  // The script starts, and its exit status 3 is what waitpid() reports within the settle time.
  EXPECT_FALSE(XdgOpener(fake_opener(dir, "no-handler", "exit 3")).open("https://talvoro.id").ok());
  // Here the spawn itself fails, so there is no child to wait for.
  EXPECT_FALSE(XdgOpener((dir / "missing").string()).open("https://talvoro.id").ok());
}

TEST(XdgOpener, RefusesWindowsSettingsPagesAndOptionLikeTargetsWithoutStartingAnything) {
  TempDir dir;
  // No sound settings program: the microphone page is refused like the others.
  XdgOpener opener(fake_opener(dir, "open", "exit 0"), std::chrono::milliseconds(2000),
                   {{(dir / "missing-settings").string(), "sound"}});
  // The microphone page counts only at its full length in any letter case, so the form ending in
  // "-x" is refused as an ordinary Windows page. The upper-case entry checks that this refusal
  // ignores case as well.
  for (const char* target : {"ms-settings:privacy-microphone", "MS-SETTINGS:privacy", "ms-settings:sound",
                             "ms-settings:privacy-microphone-x", "--help", "-x", ""}) {
    EXPECT_FALSE(opener.open(target).ok()) << target;
  }
  // The length is passed because a view made from the plain literal would end at the NUL and
  // become the acceptable target "a".
  EXPECT_FALSE(opener.open(std::string_view("a\0b", 3)).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "args"));
}

// The microphone privacy page has no counterpart here; the desktop's sound
// settings are where a microphone is chosen, unmuted and turned up.
TEST(XdgOpener, TheMicrophonePageOpensTheFirstSoundSettingsProgramFound) {
  TempDir dir;
  const auto settings = fake_opener(dir, "settings", "exit 0");
  const auto other = fake_opener(dir, "other", "exit 0");
  // The first command fails with ENOENT and the search moves on; the second starts and ends it, so
  // "b" must not appear in args.
  XdgOpener opener(fake_opener(dir, "open", "exit 0"), std::chrono::milliseconds(2000),
                   {{(dir / "missing").string(), "a"}, {settings, "sound", "input"}, {other, "b"}});
  ASSERT_TRUE(opener.open("MS-Settings:Privacy-Microphone").ok());
  EXPECT_EQ(read_text(dir / "args"), "sound\ninput\n") << "only the first program found, with its arguments";

  // Only a missing program lets the search go on. One that starts and then exits with 1 has its
  // failure returned as the result.
  EXPECT_FALSE(XdgOpener(fake_opener(dir, "open", "exit 0"), std::chrono::milliseconds(2000),
                         {{fake_opener(dir, "broken", "exit 1")}})
                   .open("ms-settings:privacy-microphone")
                   .ok())
      << "a settings program that fails at once";
}

TEST(XdgOpener, DoesNotWaitForAProgramThatKeepsRunning) {
  TempDir dir;
  // The script sleeps for 5 s against a settle time of 50 ms, so the deadline passes first: open()
  // reports success and a detached thread collects the child later.
  XdgOpener opener(fake_opener(dir, "slow", "sleep 5"), std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(opener.open(dir.path().string()).ok());
  // Three seconds lies well above the 50 ms wait and below the 5 s sleep, so a slow machine passes
  // while waiting for the script's end does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(read_text(dir / "args"), dir.path().string() + "\n");
}

TEST(KernelRelease, GivesTheFirstThreeNumbers) {
  struct Case {
    const char* release;
    std::optional<std::array<std::uint32_t, 3>> expected;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", std::array<std::uint32_t, 3>{6, 1, 0}},
      {"5.15.133.1-microsoft-standard-WSL2", std::array<std::uint32_t, 3>{5, 15, 133}},
      {"6.8", std::array<std::uint32_t, 3>{6, 8, 0}},
      {"6", std::array<std::uint32_t, 3>{6, 0, 0}},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"99999999999.1.1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_kernel_release(c.release);
    // Stops the test on a mismatch, so that below both optionals hold a value or neither does.
    ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.release;
    if (!v) continue;
    EXPECT_EQ(v->family, OsVersion::Family::linux);
    EXPECT_EQ((std::array<std::uint32_t, 3>{v->major, v->minor, v->build}), *c.expected) << c.release;
  }
  auto here = LinuxOsInfo().os_version();
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(here->major, 0u);
}

}  // namespace
}  // namespace talvoro::platform
