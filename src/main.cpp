// talvoro-desktop: loads the settings and reports where the data lives. The
// desktop shell replaces this with the tray and the windows.
#include <cstdio>

#include "build_config.h"
#include "core/src/file_system.h"
#include "core/src/pengaturan.h"
#include "platform/linux/folders_linux.h"

int main() {
  using namespace talvoro;
  platform::XdgFolders folders{std::string(build::kAppIdentifier)};
  auto data = folders.data_folder();
  if (!data) {
    std::fprintf(stderr, "gagal memulai aplikasi talvoro: %s\n", data.error().message.c_str());
    return 1;
  }
  const Pengaturan settings = load_settings(FileSystem::real(), *data / "settings.json");
  std::printf("talvoro %s\nfolder data: %s\npengaturan: %s\n", std::string(build::kVersion).c_str(),
              data->c_str(), serialize_pengaturan(settings).c_str());
  return 0;
}
