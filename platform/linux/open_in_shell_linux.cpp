#include "platform/linux/open_in_shell_linux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace talvoro::platform {
namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// A settings program keeps running as the window it opens, so it is waited
// for only as long as a failure to start shows.
constexpr std::chrono::milliseconds kSettingsSettle{500};

}  // namespace

std::vector<XdgOpener::Command> XdgOpener::default_sound_settings() {
  return {{"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol", "--tab=4"}};
}

Status XdgOpener::open(std::string_view target) {
  if (target.empty() || target.front() == '-' || target.find('\0') != std::string_view::npos) {
    return fail("alamat tidak bisa dibuka");
  }
  constexpr std::string_view kMicrophonePage = "ms-settings:privacy-microphone";
  if (target.size() == kMicrophonePage.size() && starts_with_ascii_ci(target, kMicrophonePage)) {
    // The first one installed: a missing program fails to spawn with ENOENT.
    for (const auto& command : sound_settings_) {
      if (command.empty()) continue;
      bool missing = false;
      auto started = start(command, std::min(settle_, kSettingsSettle), &missing);
      if (!missing) return started;
    }
    return fail("pengaturan suara desktop tidak ditemukan");
  }
  if (starts_with_ascii_ci(target, "ms-settings:")) return fail("halaman pengaturan Windows tidak ada di sistem ini");
  return start({program_, std::string(target)}, settle_);
}

Status XdgOpener::start(Command command, std::chrono::milliseconds settle, bool* missing) {
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string& program = command.front();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opened program must not share our standard streams.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nor anything else: the browser it starts outlives the request, and would
  // hold open the connections and files opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (missing) *missing = rc == ENOENT;
    return fail(program + " tidak bisa dijalankan: " + std::string(std::strerror(rc)));
  }

  // xdg-open hands the target to the desktop and ends; its exit status says
  // whether a program was found. A settings program that cannot start ends
  // at once too. Wait a short while for it, and when it keeps
  // running (it may wait for the opened program) leave a reaper behind.
  const auto deadline = std::chrono::steady_clock::now() + settle;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return fail(program + " gagal membuka alamat");
    }
    if (done < 0 && errno != EINTR) return fail(program + " hilang");
    if (std::chrono::steady_clock::now() >= deadline || (give_up_ && give_up_())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace talvoro::platform
