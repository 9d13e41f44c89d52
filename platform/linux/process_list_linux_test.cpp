/*
 * Checks the process list against the live /proc, with a child started for the purpose, and
 * against a made-up directory that holds awkward entries. A table then covers linux_exe_name,
 * which supplies the names in both lists.
 */
#include "platform/linux/process_list_linux.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sound_test_support.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The result points into the list and is null when the pid is absent. It stays valid only while
// that vector is neither changed nor destroyed.
const ProcessEntry* find(const std::vector<ProcessEntry>& list, std::uint32_t pid) {
  auto it = std::find_if(list.begin(), list.end(), [&](const ProcessEntry& p) { return p.pid == pid; });
  return it == list.end() ? nullptr : &*it;
}

TEST(ProcProcessList, ListsRunningProgramsByTheirExecutablesNameWithTheirParent) {
  TempDir dir;
  const fs::path program = dir / "Chrome";  // any letter case: names are lower-cased
  fs::copy_file("/bin/sleep", program);
  const pid_t child = testing_support::spawn_group({program.string(), "30"});
  // The child runs the copied file once exec has happened.
  ProcProcessList list;
  const ProcessEntry* entry = nullptr;
  std::vector<ProcessEntry> snapshot;
  // Before exec the child's pid can still show this test's own executable, so the loop waits for
  // the name as well as the pid. It gives up after 200 rounds with 10 ms pauses, about two seconds
  // plus the time the snapshots take.
  for (int i = 0; i < 200; ++i) {
    snapshot = list.snapshot_processes();
    // Looked up again in each round, because assigning the new snapshot leaves the earlier pointer
    // dangling.
    entry = find(snapshot, static_cast<std::uint32_t>(child));
    if (entry && entry->exe == "chrome.exe") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->exe, "chrome.exe");
  EXPECT_EQ(entry->parent_pid, static_cast<std::uint32_t>(::getpid()));
  const ProcessEntry* self = find(snapshot, static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->exe, linux_exe_name(fs::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(find(snapshot, 2), nullptr) << "kernel threads have no executable";
  testing_support::stop_group(child);
}

TEST(ProcProcessList, ReadsTheParentAfterACommandNameWithParentheses) {
  TempDir proc;
  const auto add = [&](const std::string& pid, const std::string& stat, const std::string& exe) {
    fs::create_directories(proc / pid);
    testing_support::write_text(proc / pid / "stat", stat);
    // The link targets need not exist, since only the text of the link is read. Without a link,
    // reading the executable fails as it does for a kernel thread.
    if (!exe.empty()) fs::create_symlink(exe, proc / pid / "exe");
  };
  // The last of the three closing parentheses counts. After the first one the parent field would
  // be "(c))", which is not a number, and the process would be lost.
  add("120", "120 (a) b (c)) S 77 120 120 0 -1 4194560", "/opt/Zoom/zoom (deleted)");
  add("121", "121 (x) S 1 121", "");  // no executable
  // Its parent is readable, so the lack of an executable alone leaves it out.
  add("122", "garbage", "/usr/bin/x");
  // The reverse case: the executable is readable, but the stat text has no parenthesis to start
  // from.
  add("self", "1 (x) S 1", "/usr/bin/y");  // not a pid
  ProcProcessList list(proc.path());
  EXPECT_EQ(list.snapshot_processes(), (std::vector<ProcessEntry>{{"zoom.exe", 120, 77}}));
}

TEST(LinuxExeName, Table) {
  // The catalog's names apply to whole names, so "chromium" becomes chrome.exe but
  // "chromium-sandbox" keeps its own. The suffix is added even to a name that already ends in it,
  // as "zoom.exe" shows.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/zoom", "zoom.exe"},
      {"/opt/Google/Chrome/chrome (deleted)", "chrome.exe"},
      {"/usr/lib/slack/Slack", "slack.exe"},
      {"/usr/lib/firefox-esr/firefox-esr", "firefox.exe"},
      {"/usr/lib/chromium/chromium", "chrome.exe"},
      {"/usr/lib/chromium/chromium-sandbox", "chromium-sandbox.exe"},
      {"/x/zoom.exe", "zoom.exe.exe"},
      {"/", ""},
      {"relative", "relative.exe"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(linux_exe_name(path), name) << path;
}

}  // namespace
}  // namespace talvoro::platform
