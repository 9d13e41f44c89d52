/*
 * Runs a Node script as a child process and exchanges JSON lines with it, commands down its stdin
 * and events back from its stdout. The constructor forks the child, starts a reader thread and
 * returns once a ready event has brought the port. The reader fills state guarded by one mutex and
 * wakes waiters through one condition variable, while commands are written on the caller's thread.
 * Once the child's output ends, waiting calls fail early.
 */
#include "tests/tools/standin_stt/standin_stt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace talvoro::standin {

StandinStt::StandinStt() {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // Nothing else of the parent's: a listening socket held here would keep
    // accepting connections after the parent closed it.
    close_range(3, ~0u, 0);
    execl(TALVORO_NODE, TALVORO_NODE, TALVORO_STANDIN_STT_SCRIPT, "--cert", TALVORO_STANDIN_STT_CERT, "--key",
          TALVORO_STANDIN_STT_KEY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: while it held the write end of the output
  // pipe, the reader would never see end of file.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  reader_ = std::thread([this] { read_events(); });
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, std::chrono::seconds(15), [&] { return ready_ || gone_; }) || !ready_) {
    // The destructor does not run when a constructor throws, so cleanup happens here. The lock
    // goes first because stop() joins the reader, which needs the mutex to finish.
    lock.unlock();
    stop();
    throw std::runtime_error("the stand-in speech-to-text provider did not start");
  }
}

StandinStt::~StandinStt() { stop(); }

// Each step checks and resets its handle, so a second call does nothing. The child's exit closes
// its output, which ends the reader's read(); only after the join may the descriptor it reads be
// closed.
void StandinStt::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (to_child_ >= 0) close(std::exchange(to_child_, -1));
  if (reader_.joinable()) reader_.join();
  if (from_child_ >= 0) close(std::exchange(from_child_, -1));
}

std::string StandinStt::url(std::string_view path) const {
  return "wss://localhost:" + std::to_string(port_) + std::string(path);
}

void StandinStt::send(const Json& command) {
  const std::string line = to_compact(command) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(to_child_, line.data() + done, line.size() - done);
    if (n <= 0) throw std::runtime_error("the stand-in speech-to-text provider is gone");
    done += static_cast<std::size_t>(n);
  }
}

void StandinStt::accept_keys(const std::vector<std::string>& keys) { send(Json{{"cmd", "keys"}, {"accept", keys}}); }

void StandinStt::plan(int n, Json plan) {
  plan["cmd"] = "connection";
  plan["n"] = n;
  send(plan);
}

void StandinStt::plan_for_key(const std::string& match, Json plan) {
  plan["cmd"] = "connection";
  plan["match"] = match;
  send(plan);
}

Json StandinStt::connections() {
  std::uint64_t id;
  {
    std::lock_guard lock(m_);
    // A number per request keeps a report that arrives after its caller timed out from being taken
    // for a later answer.
    id = ++next_id_;
  }
  send(Json{{"cmd", "report"}, {"id", id}});
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return reports_.count(id) > 0 || gone_; }) ||
      !reports_.count(id)) {
    throw std::runtime_error("no report from the stand-in speech-to-text provider");
  }
  Json out = std::move(reports_[id]);
  reports_.erase(id);
  return out;
}

bool StandinStt::wait_until(const std::function<bool(const Json&)>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Checked before the deadline, so even a zero bound tests the condition once.
    if (done(connections())) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void StandinStt::read_events() {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(from_child_, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // A read can hold several lines or end inside one: after a full line and the start {"b" of the
    // next, that start waits in pending for more bytes.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      auto event = parse_json(line);
      if (!event || !event->is_object()) continue;
      std::lock_guard lock(m_);
      const std::string kind = event->value("event", "");
      if (kind == "ready") {
        port_ = static_cast<std::uint16_t>(event->value("port", 0));
        ready_ = true;
      } else if (kind == "report") {
        reports_[event->value("id", std::uint64_t{0})] = (*event)["connections"];
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lock(m_);
  gone_ = true;
  cv_.notify_all();
}

}  // namespace talvoro::standin
