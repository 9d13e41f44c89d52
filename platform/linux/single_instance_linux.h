// One running copy per user without a session bus: an flock on a file in a
// private folder under $XDG_RUNTIME_DIR decides which copy runs, and a Unix
// socket beside it carries a later start's command line to that copy. Both
// sides check with SO_PEERCRED that the other end is the same user.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/shell.h"

namespace talvoro::platform {

class SingleInstanceLinux final : public SingleInstance {
 public:
  // Called on the listener thread with a later start's arguments and working folder.
  using Receiver = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // `folder`: where the lock and the socket live; empty picks
  // private_runtime_folder(app_identifier) at the claim.
  SingleInstanceLinux(std::string app_identifier, Receiver receiver, std::filesystem::path folder = {});
  ~SingleInstanceLinux() override;
  SingleInstanceLinux(const SingleInstanceLinux&) = delete;
  SingleInstanceLinux& operator=(const SingleInstanceLinux&) = delete;

  Result<bool> claim_single_instance(const std::vector<std::string>& args) override;
  void stop_taking_hand_overs() override;

  // The arguments of the claim (this process's own command line).
  const std::vector<std::string>& own_args() const { return own_args_; }

 private:
  Result<bool> try_become_primary();
  void listen_loop();
  void serve(int fd);

  std::string app_identifier_;
  Receiver receiver_;
  std::filesystem::path folder_;
  std::vector<std::string> own_args_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> ending_{false};
  std::thread listener_;
};

// $XDG_RUNTIME_DIR/<app_identifier>, made private (0700); when that cannot be
// had, /tmp/<app_identifier>-<euid>, as without the variable.
Result<std::filesystem::path> private_runtime_folder(const std::string& app_identifier);

namespace single_instance_detail {
// The hand-over message: u32 count, then u32 length + bytes for the working
// folder and each argument (big-endian lengths). The running copy answers "k"
// when it took them, "q" when it is ending and took nothing.
std::string encode(const std::vector<std::string>& args, const std::string& cwd);
// False when the bytes are not one whole message.
bool decode(std::string_view bytes, std::vector<std::string>& args, std::string& cwd);
}  // namespace single_instance_detail

}  // namespace talvoro::platform
