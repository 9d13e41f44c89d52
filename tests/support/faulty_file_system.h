// Wraps the real file system and breaks only the operations a test names.
#pragma once

#include <set>
#include <string>

#include "core/src/base/file_system.h"
#include "platform/linux/file_system_linux.h"

namespace talvoro::testing_support {

enum class FsOp { read, write, append, rename, create_dirs, remove, size, open_output };

class FaultyFileSystem final : public FileSystem {
 public:
  // Every later call of `op` fails until `heal` is called.
  void break_op(FsOp op) { broken_.insert(op); }
  void heal(FsOp op) { broken_.erase(op); }
  int calls(FsOp op) const;

  Result<std::string> read_file(const fs::path& p) override;
  Status write_file(const fs::path& p, std::string_view data) override;
  Status append_file(const fs::path& p, std::string_view data) override;
  Status rename(const fs::path& from, const fs::path& to) override;
  Status create_dirs(const fs::path& p) override;
  Status remove_file(const fs::path& p) override;
  Result<std::uint64_t> file_size(const fs::path& p) override;
  Result<std::unique_ptr<OutputFile>> open_output(const fs::path& p) override;

 private:
  platform::PosixFileSystem real_;
  bool hit(FsOp op);
  std::set<FsOp> broken_;
  std::multiset<FsOp> calls_;
};

}  // namespace talvoro::testing_support
