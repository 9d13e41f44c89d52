/*
 * Works out where the application keeps its data and its temporary files, and creates those
 * folders when asked. Both methods read the environment on each call and accept a variable only
 * when it is an absolute path. The data folder is made through the given file system, while the
 * temporary one goes through ensure_private_folder, because its parent may be shared with other
 * users.
 */
#include "platform/linux/folders_linux.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/src/base/file_system.h"

namespace talvoro::platform {
namespace {

// An unset or empty HOME falls back to the user database. An empty path means that neither knows a
// home, and the caller must check for it.
std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

// Keeps a reference to the file system, which must outlive this object.
XdgFolders::XdgFolders(std::string app_identifier, FileSystem& files)
    : app_identifier_(std::move(app_identifier)), files_(files) {}

Result<std::filesystem::path> XdgFolders::data_folder() {
  std::filesystem::path base;
  // XDG: a relative $XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const auto home = home_folder();
    if (home.empty()) return fail("folder data tidak ditemukan");
    base = home / ".local" / "share";
  }
  const auto folder = base / app_identifier_;
  if (auto made = files_.create_dirs(folder); !made) return fail(made.error());
  return folder;
}

Result<std::filesystem::path> XdgFolders::temp_folder() {
  std::filesystem::path base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') base = tmp;
  // The user id keeps users of a shared /tmp apart: user 1000 gets talvoro-1000.
  const auto folder = base / ("talvoro-" + std::to_string(getuid()));
  if (auto ok = ensure_private_folder(folder); !ok) return fail(ok.error());
  return folder;
}

Status ensure_private_folder(const std::filesystem::path& dir) {
  // An existing name is no error yet; the checks below decide whether it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("buat folder sementara: " + std::string(std::strerror(errno)));
  }
  struct stat st {};
  // lstat looks at the name itself, so a link fails the folder check even when it points to a
  // proper folder.
  if (::lstat(dir.c_str(), &st) != 0) return fail("folder sementara tidak bisa dibaca");
  if (!S_ISDIR(st.st_mode)) return fail("folder sementara bukan folder");
  if (st.st_uid != getuid()) return fail("folder sementara milik pengguna lain");
  // 077 picks the bits of group and others: 0755 leaves 055 and gets tightened, 0700 leaves 0 and
  // is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail("folder sementara terbuka untuk pengguna lain");
  }
  return {};
}

}  // namespace talvoro::platform
