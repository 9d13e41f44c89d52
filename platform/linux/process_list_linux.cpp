/*
 * Walks the directory in proc_ and builds a ProcessEntry from each numeric entry whose executable
 * link, parent and name can all be read. The files of a process are reached relative to the
 * directory's own descriptor, which therefore has to stay open until the walk ends. Processes may
 * end during the walk, so an entry that fails a step is skipped and the others are kept. A
 * directory that cannot be opened gives an empty list.
 */
#include "platform/linux/process_list_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <charconv>
#include <optional>

#include "core/src/base/unicode.h"
#include "core/src/detection/recognition.h"

namespace talvoro::platform {
namespace {

// Accepts the text only when all of it is a decimal number that fits 32 bits, so "self" and "12a"
// fail. It serves both to pick the process directories and to read the parent field.
std::optional<std::uint32_t> parse_pid(std::string_view s) {
  std::uint32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The parent pid: the fourth field of the stat line, read after the last ')'
// because the command name may hold blanks and parentheses.
std::optional<std::uint32_t> read_parent(int dir_fd, const char* pid) {
  std::array<char, 64> path{};
  std::snprintf(path.data(), path.size(), "%s/stat", pid);
  const int fd = ::openat(dir_fd, path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 1024> buf{};
  // One read is enough, because the parent stands near the start of the line, far within 1024
  // bytes.
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view line(buf.data(), static_cast<std::size_t>(n));
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  line.remove_prefix(close + 1);
  // " S 1234 ..."
  const auto state = line.find_first_not_of(' ');
  if (state == std::string_view::npos) return std::nullopt;
  // For " S 77 120" state is 1, start is 2 and end is 5, so the field is the 2 characters "77".
  const auto start = line.find(' ', state);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = line.find(' ', start + 1);
  return parse_pid(line.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
}

std::optional<std::string> read_exe(int dir_fd, const char* pid) {
  std::array<char, 64> path{};
  std::snprintf(path.data(), path.size(), "%s/exe", pid);
  std::array<char, 4096> target{};
  const ssize_t n = ::readlinkat(dir_fd, path.data(), target.data(), target.size());
  // readlinkat() adds no NUL and cuts a longer path without an error, so a completely filled
  // buffer is treated as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  return std::string(target.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string linux_exe_name(std::string_view path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return linux_catalog_exe(unicode::to_lower(path));
}

std::vector<ProcessEntry> ProcProcessList::snapshot_processes() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir(proc_.c_str());
  if (!dir) return out;
  // The descriptor belongs to dir and is closed by closedir(), so it must not be closed
  // separately.
  const int dir_fd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const auto pid = parse_pid(e->d_name);
    if (!pid) continue;
    const auto exe = read_exe(dir_fd, e->d_name);
    if (!exe) continue;
    const auto parent = read_parent(dir_fd, e->d_name);
    if (!parent) continue;  // gone between the two reads
    std::string name = linux_exe_name(*exe);
    // A path such as "/" has no last component and would give an entry without a name.
    if (name.empty()) continue;
    out.push_back(ProcessEntry{std::move(name), *pid, *parent});
  }
  ::closedir(dir);
  return out;
}

}  // namespace talvoro::platform
