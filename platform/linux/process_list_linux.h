// Processes from /proc: the executable's file name from /proc/{pid}/exe and
// the parent from /proc/{pid}/stat. Names are lower-cased and carry ".exe",
// so they compare with the catalog's Windows names; processes whose
// executable cannot be read (kernel threads, other users') are left out.
#pragma once

#include <filesystem>

#include "platform/api/process_list.h"

namespace talvoro::platform {

class ProcProcessList final : public ProcessList {
 public:
  explicit ProcProcessList(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
  std::vector<ProcessEntry> snapshot_processes() override;

 private:
  std::filesystem::path proc_;
};

// The comparable name of an executable path: its last component without a
// " (deleted)" mark, lower-cased, as the catalog names it (".exe" added,
// Debian's browser builds under their upstream names).
std::string linux_exe_name(std::string_view path);

}  // namespace talvoro::platform
