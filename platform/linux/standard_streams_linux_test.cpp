#include "platform/linux/standard_streams_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {
using namespace talvoro::testing_support;

// A copy started with its standard streams closed saves three files and then
// gets a library message on standard error: the message must not end up in
// any of them.
TEST(StandardStreams, FilesOpenedAfterAStartWithClosedStreamsDoNotReceiveItsMessages) {
  TempDir dir;
  const std::string base = dir.path().string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    keep_standard_streams_open();
    int lowest = 1000;
    for (const char* name : {"/a", "/b", "/c"}) {
      const int fd = ::open((base + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::write(fd, "data", 4) != 4) ::_exit(2);
      if (fd < lowest) lowest = fd;
    }
    std::fputs("Gtk-WARNING: theme parsing error\n", stderr);
    std::fflush(stderr);
    std::fputs("message\n", stdout);
    std::fflush(stdout);
    ::_exit(lowest > STDERR_FILENO ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a file could not be written, 3: a file took a standard stream's number";
  for (const char* name : {"/a", "/b", "/c"}) EXPECT_EQ(read_text(base + name).value_or(""), "data") << name;
}

TEST(StandardStreams, OpenStreamsAreLeftAsTheyAre) {
  struct stat before {};
  ASSERT_EQ(::fstat(STDERR_FILENO, &before), 0);
  keep_standard_streams_open();
  struct stat after {};
  ASSERT_EQ(::fstat(STDERR_FILENO, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_dev, after.st_dev);
}

// Standard error is a pipe whose reader has gone: a library message there
// fails, the program goes on, and a program it then starts still ends on a
// broken pipe as any program does.
TEST(StandardStreams, AMessageToAStandardErrorWhoseReaderWentDoesNotEndTheProgram) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], STDERR_FILENO) < 0) ::_exit(2);
    ::close(ends[0]);
    ::close(ends[1]);
    keep_running_on_broken_pipes();
    std::fputs("Gtk-WARNING: theme parsing error\n", stderr);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl("/bin/sh", "sh", "-c", "kill -PIPE $$; exit 0", static_cast<char*>(nullptr));
      ::_exit(4);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) ::_exit(4);
    ::_exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: a program started from it no longer ends on a broken pipe";
}

}  // namespace
}  // namespace talvoro::platform
