// The running processes and the visible top-level windows with a title, as
// the meeting detection reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvoro::platform {

struct ProcessEntry {
  // The executable's file name, lower-cased with the full Unicode mapping.
  std::string exe;
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  bool operator==(const ProcessEntry&) const = default;
};

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // A snapshot of every process that can be read; empty when none can.
  // Any thread.
  virtual std::vector<ProcessEntry> snapshot_processes() = 0;
};

struct WindowTitle {
  std::uint32_t pid = 0;  // the owning process; 0 when unknown
  std::string title;      // UTF-8, never empty
  bool operator==(const WindowTitle&) const = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // The visible top-level windows that have a title, front to back; the
  // windows read until a failure when the listing breaks off. Called by one
  // thread at a time.
  virtual std::vector<WindowTitle> list_window_titles() = 0;
};

}  // namespace talvoro::platform
