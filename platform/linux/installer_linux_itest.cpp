// The installer run with real processes.
#include "platform/linux/installer_linux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::read_text;
using testing_support::TempDir;

class InstallerLinuxItest : public ::testing::Test {
 protected:
  TempDir dir_;
  InstallerLinux installer_{dir_ / "pembaruan"};
};

TEST_F(InstallerLinuxItest, RunsTheFileWithItsArgumentsAndNeedsExitZero) {
  const std::string out = (dir_ / "args.txt").string();
  const std::string script = "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out + "'\n";
  ASSERT_TRUE(installer_.run_installer(script, {"--passive", "a b;$(x)"}, 10s).ok());
  const auto args = read_text(out).value_or("");
  const std::string expected_path = (std::filesystem::absolute(dir_ / "pembaruan") / "talvoro-installer").string();
  EXPECT_EQ(args, expected_path + "|--passive|a b;$(x)|") << "arguments are passed as data";
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "pembaruan").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(expected_path)) << "the installer file is removed after its run";

  const auto failed = installer_.run_installer("#!/bin/sh\nexit 3\n", {}, 10s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "installer berakhir dengan kode 3");
  EXPECT_FALSE(installer_.run_installer("bukan program", {}, 10s).ok());
}

// A write that cannot finish (here the file size limit, as a full disk would)
// leaves no part of the installer in the folder.
TEST_F(InstallerLinuxItest, AnInstallerThatCannotBeWrittenWholeLeavesNoFileBehind) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = installer_.run_installer("#!/bin/sh\n" + std::string(64 * 1024, '#') + "\n", {}, 10s);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "installer tidak dapat ditulis");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pembaruan" / "talvoro-installer"));
}

TEST_F(InstallerLinuxItest, AHungInstallerAndItsChildrenAreStoppedAtTheBound) {
  const std::string pid_file = (dir_ / "child.pid").string();
  const std::string script = "#!/bin/sh\nsleep 600 &\necho $! > '" + pid_file + "'\nwait\n";
  const auto started = std::chrono::steady_clock::now();
  const auto result = installer_.run_installer(script, {}, 500ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "installer tidak selesai dalam batas waktu dan dihentikan");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  const auto child = read_text(pid_file);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = std::stoi(*child);
  // The child of the stopped installer is gone too (reaped by init shortly after).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    gone = !stat || stat->find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

// The probe that lists the descriptors a process starts with.
std::filesystem::path probe_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "restart_probe" /
         "talvoro_restart_probe";
}

TEST_F(InstallerLinuxItest, TheInstallerStartsWithOnlyTheStandardStreams) {
  ASSERT_TRUE(std::filesystem::exists(probe_program())) << probe_program();
  // One of this process's descriptors without close-on-exec, as the web
  // engine and the random source leave theirs.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const auto report = dir_ / "fds.txt";
  const auto result = installer_.run_installer(
      "#!/bin/sh\nexec '" + probe_program().string() + "' --fds '" + report.string() + "'\n", {}, 10s);
  ::close(leaked);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_text(report).value_or(""), "open:\n");
}

TEST_F(InstallerLinuxItest, RefusesAFolderThatIsALink) {
  std::filesystem::create_directories(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "link");
  InstallerLinux linked(dir_ / "link");
  const auto result = linked.run_installer("#!/bin/sh\nexit 0\n", {}, 10s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "folder pembaruan tidak aman");
}

}  // namespace
}  // namespace talvoro::platform

namespace talvoro::platform {
namespace {

// The restart after an update: the copy that frees the single instance and
// starts itself again finds the instance free in its new image.
TEST(RestarterLinuxItest, TheRestartedProgramBecomesTheRunningCopy) {
  TempDir dir;
  const auto probe = probe_program();
  ASSERT_TRUE(std::filesystem::exists(probe)) << probe;
  const auto report = dir / "report.txt";
  const auto [rc, out] = testing_support::run_command("'" + probe.string() + "' '" + (dir / "instance").string() +
                                                      "' '" + report.string() + "'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(read_text(report).value_or(""), "running copy\nopen:\n")
      << "the new image starts with only the standard streams";
}

}  // namespace
}  // namespace talvoro::platform
