#include "platform/linux/installer_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

extern char** environ;

namespace talvoro::platform {
namespace {

constexpr const char* kInstallerName = "talvoro-installer";
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kTermGrace = std::chrono::milliseconds(2000);

// The folder exists, is a real folder (no link), belongs to this user and is
// reachable by nobody else.
Status private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("folder pembaruan tidak dapat dibuat");
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail("folder pembaruan tidak aman");
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return fail("folder pembaruan tidak aman");
  return {};
}

// A file that could not be written whole is removed: no part of an
// installer stays behind.
Status write_installer(const std::filesystem::path& path, std::string_view bytes) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail("installer tidak dapat ditulis");
  auto give_up = [&] {
    ::unlink(path.c_str());
    return fail("installer tidak dapat ditulis");
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return give_up();
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  if (::close(fd) != 0 || !synced) return give_up();
  return {};
}

// Waits for the child until `deadline`; its wait status, or none on time-out.
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

Status InstallerLinux::run_installer(std::string_view bytes, const std::vector<std::string>& args,
                                     std::chrono::milliseconds bound) {
  if (auto ok = private_folder(folder_); !ok) return ok;
  const auto path = std::filesystem::absolute(folder_) / kInstallerName;
  if (auto ok = write_installer(path, bytes); !ok) return ok;

  std::vector<std::string> argv_text{path.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // Only the standard streams: the libraries' descriptors without
  // close-on-exec (the web engine's, the random source's) stay here.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ::unlink(path.c_str());
    return fail("installer tidak dapat dijalankan");
  }

  auto status = wait_until(pid, std::chrono::steady_clock::now() + bound);
  if (!status) {
    ::kill(-pid, SIGTERM);
    if (!wait_until(pid, std::chrono::steady_clock::now() + kTermGrace)) {
      ::kill(-pid, SIGKILL);
      (void)wait_until(pid, std::chrono::steady_clock::time_point::max());
    }
    ::kill(-pid, SIGKILL);  // anything of its group still left
    ::unlink(path.c_str());
    return fail("installer tidak selesai dalam batas waktu dan dihentikan");
  }
  ::unlink(path.c_str());
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  if (WIFEXITED(*status)) return fail("installer berakhir dengan kode " + std::to_string(WEXITSTATUS(*status)));
  return fail("installer berhenti tidak normal");
}

RestarterLinux::RestarterLinux() {
  std::error_code ec;
  exe_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

Status RestarterLinux::restart(const std::vector<std::string>& args) {
  if (exe_.empty()) return fail("lokasi program tidak diketahui");
  std::vector<std::string> text = args.empty() ? std::vector<std::string>{exe_} : args;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new image starts with only what it opens itself: the libraries of
  // this one leave some descriptors without close-on-exec.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(exe_.c_str(), argv.data());
  return fail("program tidak dapat dimulai ulang");
}

}  // namespace talvoro::platform
