/*
 * Checks where the data and temporary folders land and who may enter them, using real folders on
 * disk. Each test works in its own temporary folder, and those that depend on the environment
 * redirect it through a guard that puts the old value back at the end. The refusal cases prepare
 * an unsuitable entry under the expected name before asking for the folder.
 */
#include "platform/linux/folders_linux.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

using testing_support::real_files;
using testing_support::TempDir;

// Sets a variable for the length of a scope. An empty old_ means that it was unset before, which
// is restored as unset and not as an empty text.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    // The value is copied, since the pointer from getenv may no longer hold it after setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XdgFolders, DataFolderUnderXdgDataHome) {
  TempDir dir;
  // The "share" folder does not exist yet, so data_folder has to create two levels.
  EnvGuard xdg("XDG_DATA_HOME", (dir / "share").string());
  XdgFolders folders("id.talvoro.desktop", real_files());
  auto data = folders.data_folder();
  ASSERT_OK(data);
  EXPECT_EQ(*data, dir / "share" / "id.talvoro.desktop");
  using std::filesystem::perms;
  // The mask drops the special bits, such as set-group-id, which a folder can inherit from its
  // parent.
  EXPECT_EQ(std::filesystem::status(*data).permissions() & perms::all, perms::owner_all);
}

TEST(XdgFolders, RelativeXdgDataHomeFallsBackToHome) {
  TempDir dir;
  EnvGuard xdg("XDG_DATA_HOME", "relative/path");
  // HOME is redirected too, because the fallback would otherwise create a folder in the real home.
  EnvGuard home("HOME", dir.path().string());
  auto data = XdgFolders("app", real_files()).data_folder();
  ASSERT_OK(data);
  EXPECT_EQ(*data, dir / ".local" / "share" / "app");
}

TEST(XdgFolders, TemporaryFolderIsPrivate) {
  TempDir dir;
  EnvGuard tmp("TMPDIR", dir.path().string());
  auto folder = XdgFolders("app", real_files()).temp_folder();
  ASSERT_OK(folder);
  EXPECT_EQ(folder->filename(), "talvoro-" + std::to_string(getuid()));
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(*folder).permissions() & perms::all, perms::owner_all);
}

TEST(XdgFolders, TemporaryFolderRefusesALinkOrAFile) {
  TempDir dir;
  EnvGuard tmp("TMPDIR", dir.path().string());
  const auto name = dir / ("talvoro-" + std::to_string(getuid()));
  std::filesystem::create_directory(dir / "elsewhere");
  // The target is a real folder of the same user, so the link is the one thing wrong with it.
  std::filesystem::create_directory_symlink(dir / "elsewhere", name);
  EXPECT_FALSE(XdgFolders("app", real_files()).temp_folder().ok());
  std::filesystem::remove(name);
  // Here mkdir reports that the name exists, and the folder check must then refuse the plain file.
  testing_support::write_text(name, "x");
  EXPECT_FALSE(XdgFolders("app", real_files()).temp_folder().ok());
}

TEST(XdgFolders, OpenTemporaryFolderIsClosedAgain) {
  TempDir dir;
  const auto name = dir / "private";
  // The umask may take bits away from the mode given to mkdir, so chmod sets all of them
  // afterwards. Without that the folder might already be private and the test would prove nothing.
  ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
  ::chmod(name.c_str(), 0777);
  ASSERT_OK(ensure_private_folder(name));
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(name).permissions() & perms::all, perms::owner_all);
}

}  // namespace
}  // namespace talvoro::platform
