#include "platform/linux/open_in_shell_linux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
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

bool executable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether `program` would start: a path as it is, a name in one of PATH's
// folders (an empty entry, the current folder, is not searched).
bool on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return executable(program);
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (!dir.empty() && executable(std::string(dir) + "/" + program)) return true;
  }
  return false;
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
    for (const auto& command : sound_settings_) {
      if (!command.empty() && on_path(command.front())) return start(command, std::min(settle_, kSettingsSettle));
    }
    return fail("pengaturan suara desktop tidak ditemukan");
  }
  if (starts_with_ascii_ci(target, "ms-settings:")) return fail("halaman pengaturan Windows tidak ada di sistem ini");
  return start({program_, std::string(target)}, settle_);
}

Status XdgOpener::start(Command command, std::chrono::milliseconds settle) {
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
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(program + " tidak bisa dijalankan: " + std::string(std::strerror(rc)));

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
    if (std::chrono::steady_clock::now() >= deadline) break;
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
