/*
 * Reads, writes and manages files through direct POSIX calls, turning each reported failure into a
 * result with a short message. Whole-file writes and piecewise output share one loop that copes
 * with short and interrupted writes. The calls differ in how far they go towards the disk:
 * write_file syncs before it closes, append_file does not, and piecewise output leaves it to the
 * caller's sync. New files get mode 0600 and new folders 0700, so other users have no access to
 * them.
 */
#include "platform/linux/file_system_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvoro::platform {
namespace {

// Names just the last part of the path in the message. The error number comes in as an argument
// because later calls could change errno.
Unexpected<Error> errno_error(std::string_view what, const fs::path& path, int err) {
  return fail(std::string(what) + " " + path.filename().string() + ": " + std::strerror(err));
}

// write may take fewer bytes than asked. With 10 bytes left and 4 taken, p moves on by 4 and the
// loop tries the other 6. Empty data succeeds without a call.
Status write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("tulis: ") + std::strerror(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// A file written in pieces (the recording's audio), flushed to disk once at the end.
class PosixOutput final : public OutputFile {
 public:
  // Takes over the descriptor: the destructor closes it, and copying is deleted so that it cannot
  // be closed twice.
  explicit PosixOutput(int fd) : fd_(fd) {}
  ~PosixOutput() override { ::close(fd_); }
  PosixOutput(const PosixOutput&) = delete;
  PosixOutput& operator=(const PosixOutput&) = delete;

  Status write(std::span<const std::byte> data) override {
    return write_all(fd_, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  Status sync() override {
    if (::fdatasync(fd_) != 0) return fail(std::strerror(errno));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> PosixFileSystem::read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error("baca", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the cause of the failed read is kept first.
      const int err = errno;
      ::close(fd);
      return errno_error("baca", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status PosixFileSystem::write_file(const fs::path& path, std::string_view data) {
  // O_TRUNC empties an existing file at once, before any new byte is written. The mode applies to
  // a newly created file; an existing one keeps its own.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error("buat", path, errno);
  Status written = write_all(fd, data);
  if (written.ok() && ::fsync(fd) != 0) written = errno_error("fsync", path, errno);
  // close stands first in the condition so that it runs even after a failed write, while the
  // earlier error is the one reported.
  if (::close(fd) != 0 && written.ok()) written = errno_error("tutup", path, errno);
  return written;
}

Status PosixFileSystem::append_file(const fs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error("buka", path, errno);
  Status written = write_all(fd, data);
  if (::close(fd) != 0 && written.ok()) written = errno_error("tutup", path, errno);
  return written;
}

Status PosixFileSystem::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error("ganti nama", to, errno);
  fs::path dir = to.parent_path();
  // A bare name such as "a.txt" has an empty parent, which means the current folder.
  if (dir.empty()) dir = ".";
  // The new name lives in the folder, so the folder itself is synced to help the rename survive a
  // crash.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // best effort: the rename itself already happened
    ::close(dfd);
  }
  return {};
}

Status PosixFileSystem::create_dirs(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  fs::path partial;
  // Builds the path step by step: /a/b is tried as "/", "/a" and "/a/b". Folders that already
  // exist keep their mode.
  for (const auto& part : path) {
    partial /= part;
    if (fs::is_directory(partial, ec)) continue;
    // EEXIST is accepted because another process may have created the folder since the check. A
    // plain file in the way also gives EEXIST, and the check after the loop catches that.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return errno_error("buat folder", partial, errno);
    }
  }
  if (!fs::is_directory(path, ec)) return fail("buat folder " + path.string());
  return {};
}

Status PosixFileSystem::remove_file(const fs::path& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error("hapus", path, errno);
  return {};
}

Result<std::uint64_t> PosixFileSystem::file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_error("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return fail("bukan berkas: " + path.filename().string());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::unique_ptr<OutputFile>> PosixFileSystem::open_output(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  return std::unique_ptr<OutputFile>(std::make_unique<PosixOutput>(fd));
}

}  // namespace talvoro::platform
