// Process trees from /proc, for capturing what one program and its children play.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>

namespace talvoro::platform::linux_audio {

bool process_exists(std::uint32_t pid, const std::filesystem::path& proc = "/proc");
// `root` and every process descended from it (empty when `root` is gone).
std::set<std::uint32_t> process_tree(std::uint32_t root, const std::filesystem::path& proc = "/proc");

}  // namespace talvoro::platform::linux_audio
