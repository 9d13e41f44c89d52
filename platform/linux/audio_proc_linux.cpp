/*
 * Finds the descendants of a process by reading each numbered directory under proc once into a
 * parent-to-children map, then walking that map from the root. The scan is no atomic snapshot:
 * processes may start or exit while it runs.
 */
#include "platform/linux/audio_proc_linux.h"

#include <charconv>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace talvoro::platform::linux_audio {
namespace {

bool parse_u32(std::string_view s, std::uint32_t& out) {
  // from_chars stops at the first non-digit, so the end check in the return turns down names like
  // "12a".
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The parent of a process from /proc/<pid>/stat; the command name may hold
// spaces and parentheses, so the fields are read after its last ')'.
bool parent_of(const std::filesystem::path& stat, std::uint32_t& ppid) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 >= line.size()) return false;
  // ") S 1234 ..."
  const auto start = line.find(' ', close + 2);
  if (start == std::string::npos) return false;
  // For "7 (a b) S 12 7" this picks out "12". With no later space, end is npos and substr clamps
  // the length to the rest of the line.
  const auto end = line.find(' ', start + 1);
  return parse_u32(std::string_view(line).substr(start + 1, end - start - 1), ppid);
}

}  // namespace

bool process_exists(std::uint32_t pid, const std::filesystem::path& proc) {
  std::error_code ec;
  return pid != 0 && std::filesystem::exists(proc / std::to_string(pid) / "stat", ec);
}

std::set<std::uint32_t> process_tree(std::uint32_t root, const std::filesystem::path& proc) {
  std::set<std::uint32_t> tree;
  if (!process_exists(root, proc)) return tree;
  std::multimap<std::uint32_t, std::uint32_t> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    std::uint32_t pid = 0, ppid = 0;
    if (!parse_u32(it->path().filename().string(), pid)) continue;
    // A process that exited since the listing has no readable stat and is left out.
    if (parent_of(it->path() / "stat", ppid)) children.emplace(ppid, pid);
  }
  std::vector<std::uint32_t> todo{root};
  while (!todo.empty()) {
    const std::uint32_t p = todo.back();
    todo.pop_back();
    // A pid already in the tree is not expanded again, so the walk ends even if inconsistent reads
    // form a loop.
    if (!tree.insert(p).second) continue;
    auto [lo, hi] = children.equal_range(p);
    for (auto i = lo; i != hi; ++i) todo.push_back(i->second);
  }
  return tree;
}

}  // namespace talvoro::platform::linux_audio
