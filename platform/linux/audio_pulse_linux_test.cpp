/*
 * Runs the PulseAudio platform against private Unix sockets in temporary directories, so no test
 * depends on a running sound server except where the default constructor is used for its clock.
 * Failure is checked by elapsed time as well as by result: each limit is set against the timeout
 * given to the platform object. The process tree test works the same way on a made-up proc
 * directory, passed in as the root to scan.
 */
#include "platform/linux/audio_pulse_linux.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "platform/linux/audio_proc_linux.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// A socket that accepts connections and never says a word: a hung server.
class SilentServer {
 public:
  explicit SilentServer(const std::string& path) {
    // Nothing here calls accept(): the kernel completes connections into the backlog, so a client
    // connects and then waits for a reply. The backlog of 8 leaves room for the five calls of the
    // first test.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~SilentServer() { ::close(fd_); }

 private:
  int fd_ = -1;
};

TEST(PulseAudioPlatform, AHungServerNeverHangsACaller) {
  TempDir dir;
  const auto path = (dir / "native").string();
  SilentServer server(path);
  PulseAudioPlatform audio({"talvoro-test", "unix:" + path, 300ms});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(audio.capture_devices().ok());
  EXPECT_FALSE(audio.open_microphone(std::nullopt).ok());
  EXPECT_FALSE(audio.open_system_loopback().ok());
  EXPECT_FALSE(audio.open_render().ok());
  EXPECT_FALSE(audio.probe_process_loopback().ok());
  // Five waits of 300 ms come to 1.5 s, which leaves slack for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// A recording stopped while it looks for its streams on a server that hangs:
// the open under way gives up, long before its wait would have run out.
TEST(PulseAudioPlatform, AnOpenGivenUpEndsWithoutWaitingOutItsBound) {
  TempDir dir;
  const auto path = (dir / "native").string();
  SilentServer server(path);
  // The bound is three times the 5 s allowed below, so an open that ends in time cannot have ended
  // by running it out.
  PulseAudioPlatform audio({"talvoro-test", "unix:" + path, 15s});
  std::atomic<bool> give_up{false};
  // The lambda borrows locals by reference; the future is declared after them, so its destructor
  // joins the task before they go.
  auto opened = std::async(std::launch::async, [&] {
    const GiveUpOpensWhen scope(give_up);
    return audio.open_microphone(std::nullopt).ok();
  });
  EXPECT_EQ(opened.wait_for(200ms), std::future_status::timeout) << "the server says nothing: the open waits";
  give_up.store(true);
  EXPECT_EQ(opened.wait_for(5s), std::future_status::ready) << "the open waited on after it was given up";
  EXPECT_FALSE(opened.get());
}

TEST(PulseAudioPlatform, NoServerFailsAtOnce) {
  TempDir dir;
  // The 3 s bound exceeds the 2 s limit, so waiting it out would fail the test.
  PulseAudioPlatform audio({"talvoro-test", "unix:" + (dir / "none").string(), 3000ms});
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = audio.open_microphone(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(r.error().message.rfind("server suara", 0), 0u) << r.error().message;
}

TEST(PulseAudioPlatform, TheCaptureClockIsMonotonicIn100nsUnits) {
  PulseAudioPlatform audio;
  const auto a = audio.capture_clock_now();
  std::this_thread::sleep_for(20ms);
  const auto b = audio.capture_clock_now();
  // 20 ms is 200,000 units; a clock counting nanoseconds would give at least 20,000,000 and fail
  // the upper limit.
  EXPECT_GE(b - a, 200'000);
  EXPECT_LT(b - a, 20'000'000);
}

TEST(ProcessTree, HoldsTheRootAndItsDescendants) {
  TempDir dir;
  auto stat = [&](int pid, int ppid, const std::string& comm) {
    std::filesystem::create_directories(dir / std::to_string(pid));
    testing_support::write_text(dir / std::to_string(pid) / "stat",
                                std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " 1 1 0\n");
  };
  stat(1, 0, "init");
  stat(10, 1, "rapat");
  // The parent must be read after the last parenthesis; missing it would lose 11 and, with it, its
  // child 12.
  stat(11, 10, "rapat (renderer) x");  // a name with spaces and parentheses
  stat(12, 11, "audio");
  stat(20, 1, "lain");
  std::filesystem::create_directories(dir / "self");
  EXPECT_EQ(linux_audio::process_tree(10, dir.path()), (std::set<std::uint32_t>{10, 11, 12}));
  EXPECT_EQ(linux_audio::process_tree(20, dir.path()), (std::set<std::uint32_t>{20}));
  // An absent root gives an empty set, not a set holding just 99.
  EXPECT_TRUE(linux_audio::process_tree(99, dir.path()).empty());
  EXPECT_TRUE(linux_audio::process_exists(static_cast<std::uint32_t>(::getpid())));
}

}  // namespace
}  // namespace talvoro::platform
