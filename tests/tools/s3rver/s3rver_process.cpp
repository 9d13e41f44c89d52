/*
 * Runs a node script as a child process and talks to it over two pipes: a key goes down its
 * standard input, and one line comes back on its standard output. The constructor reports trouble
 * through failure_ instead of throwing, and presign refuses to work while that is set. read_line
 * keeps unread bytes in pending_ between calls. object does not ask the child but reads the stored
 * file from the temporary folder, which the destructor removes once the child has ended.
 */
#include "tests/tools/s3rver/s3rver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace talvoro::standin {
namespace {

constexpr const char* kScript = TALVORO_S3RVER_DIR "/serve.mjs";
constexpr const char* kModules = TALVORO_S3RVER_DIR "/node_modules/s3rver";

}  // namespace

S3rverProcess::S3rverProcess() {
  if (!std::filesystem::exists(kModules)) {
    failure_ = "the npm packages of tests/tools/s3rver are not installed (scripts/setup.sh)";
    return;
  }
  char pattern[] = "/tmp/talvoro-s3rver-XXXXXX";
  if (!::mkdtemp(pattern)) {
    failure_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  int in[2];
  int out[2];
  // With O_CLOEXEC the child keeps only the dup2 copies across exec. Had it inherited in[1], it
  // would hold its own input open and never see the end of it.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "no pipes";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execlp("node", "node", kScript, TALVORO_TEST_TLS_CERT, TALVORO_TEST_TLS_KEY, dir_.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  if (pid_ < 0) {
    failure_ = "fork failed";
    return;
  }
  // If exec fails, the child exits and its output pipe closes, so this returns early instead of
  // waiting the full 20 seconds.
  auto ready = read_line(20000);
  if (!ready || !ready->starts_with("READY ")) {
    failure_ = "s3rver did not start";
    return;
  }
  // "READY " is six characters, so "READY 4567" gives port 4567.
  port_ = static_cast<std::uint16_t>(std::stoi(ready->substr(6)));
}

S3rverProcess::~S3rverProcess() {
  // This must come before the wait, because the end of its input is what tells the child to stop.
  if (to_child_ >= 0) ::close(to_child_);
  if (pid_ > 0) {
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // WNOHANG makes waitpid return 0 while the child still runs.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (from_child_ >= 0) ::close(from_child_);
  if (!dir_.empty()) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::optional<std::string> S3rverProcess::read_line(int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // One read may bring part of a line or several, so the buffer is searched before polling
    // again.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{from_child_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above, which covers the
    // whole line and not each read.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(from_child_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string S3rverProcess::presign(const std::string& key) {
  // Held across the write and the read, so that two threads cannot receive each other's answers.
  std::lock_guard lock(m_);
  if (!failure_.empty()) return "";
  const std::string line = key + "\n";
  if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
  return read_line(10000).value_or("");
}

std::optional<std::string> S3rverProcess::object(const std::string& key) const {
  std::ifstream in(dir_ / "talvoro-audio" / (key + "._S3rver_object"), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace talvoro::standin
