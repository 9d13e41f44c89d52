// restart_probe FOLDER REPORT [again]: claims the single instance in FOLDER;
// the first run (without "again") opens a descriptor without close-on-exec,
// as some libraries do, frees the instance and restarts itself with "again";
// the restarted run writes to REPORT whether it became the running copy, then
// a line "open:" followed by the descriptors above 2 it started with.
// restart_probe --fds REPORT: writes only that line (run as an installer).
// Exit 2: something failed.
#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/installer_linux.h"
#include "platform/linux/single_instance_linux.h"

namespace {

std::string open_line() {
  std::set<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != ::dirfd(dir)) open.insert(fd);
    }
    ::closedir(dir);
  }
  std::string line = "open:";
  for (int fd : open) line += " " + std::to_string(fd);
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string started_with = open_line();
  if (argc == 3 && std::string(argv[1]) == "--fds") {
    std::ofstream(argv[2]) << started_with;
    return 0;
  }
  if (argc < 3) return 2;
  const std::string folder = argv[1];
  const std::string report = argv[2];
  const bool again = argc > 3 && std::string(argv[3]) == "again";
  talvoro::platform::RestarterLinux restarter;
  auto instance = std::make_unique<talvoro::platform::SingleInstanceLinux>("id.talvoro.test", nullptr, folder);
  auto claimed = instance->claim_single_instance({argv[0]});
  if (!claimed) return 2;
  if (again) {
    std::ofstream(report) << (*claimed ? "running copy" : "handed over") << "\n" << started_with;
    return 0;
  }
  if (!*claimed) return 2;
  if (::open("/dev/null", O_RDONLY) < 0) return 2;
  instance.reset();
  auto restarted = restarter.restart({argv[0], folder, report, "again"});
  return restarted ? 0 : 2;
}
