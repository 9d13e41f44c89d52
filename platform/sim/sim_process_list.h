// Process and window lists set by the test; each read counts.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/api/process_list.h"

namespace talvoro::platform {

// Hands out copies of a list the test replaces as a whole, so a caller can go through its snapshot
// while another thread sets a new one.
class SimProcessList final : public ProcessList {
 public:
  std::vector<ProcessEntry> snapshot_processes() override {
    // Counts before the lock is taken. The counter is atomic, so reads() can load it without the
    // mutex.
    reads_.fetch_add(1);
    std::lock_guard lock(m_);
    return processes_;
  }
  // --- test face ---
  void set(std::vector<ProcessEntry> processes) {
    std::lock_guard lock(m_);
    processes_ = std::move(processes);
  }
  int reads() const { return reads_.load(); }

 private:
  std::mutex m_;
  std::vector<ProcessEntry> processes_;
  std::atomic<int> reads_{0};
};

// Works like the process list, with its own mutex, but keeps no count of reads.
class SimWindowList final : public WindowList {
 public:
  std::vector<WindowTitle> list_window_titles() override {
    std::lock_guard lock(m_);
    return windows_;
  }
  // --- test face ---
  void set(std::vector<WindowTitle> windows) {
    std::lock_guard lock(m_);
    windows_ = std::move(windows);
  }

 private:
  std::mutex m_;
  std::vector<WindowTitle> windows_;
};

}  // namespace talvoro::platform
