// restart_probe FOLDER REPORT [again]: claims the single instance in FOLDER;
// the first run (without "again") frees it and restarts itself with "again";
// the restarted run writes to REPORT whether it became the running copy.
// Exit 2: something failed.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/installer_linux.h"
#include "platform/linux/single_instance_linux.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string folder = argv[1];
  const std::string report = argv[2];
  const bool again = argc > 3 && std::string(argv[3]) == "again";
  talvoro::platform::RestarterLinux restarter;
  auto instance = std::make_unique<talvoro::platform::SingleInstanceLinux>("id.talvoro.test", nullptr, folder);
  auto claimed = instance->claim_single_instance({argv[0]});
  if (!claimed) return 2;
  if (again) {
    std::ofstream(report) << (*claimed ? "running copy" : "handed over") << "\n";
    return 0;
  }
  if (!*claimed) return 2;
  instance.reset();
  auto restarted = restarter.restart({argv[0], folder, report, "again"});
  return restarted ? 0 : 2;
}
