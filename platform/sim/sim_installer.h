// A scripted installer for tests: each run records its bytes and arguments
// and answers the next scripted outcome (success when none is scripted); a
// run scripted to hang fails at its bound, as a stopped installer does.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/api/installer.h"

namespace talvoro::platform {

class SimInstaller final : public Installer {
 public:
  struct Run {
    std::string bytes;
    std::vector<std::string> args;
    std::chrono::milliseconds bound{0};
  };
  enum class Outcome : std::uint8_t { success, failure, hang };

  Status run_installer(std::string_view bytes, const std::vector<std::string>& args,
                       std::chrono::milliseconds bound) override {
    Outcome outcome = Outcome::success;
    std::string text;
    {
      std::lock_guard lock(m_);
      runs_.push_back({std::string(bytes), args, bound});
      if (!script_.empty()) {
        std::tie(outcome, text) = script_.front();
        script_.pop_front();
      }
    }
    if (outcome == Outcome::success) return {};
    if (outcome == Outcome::hang) return fail("installer tidak selesai dalam batas waktu dan dihentikan");
    return fail(text);
  }

  // --- test face ---
  void script(Outcome outcome, std::string text = "installer gagal") {
    std::lock_guard lock(m_);
    script_.emplace_back(outcome, std::move(text));
  }
  std::vector<Run> runs() const {
    std::lock_guard lock(m_);
    return runs_;
  }

 private:
  mutable std::mutex m_;
  std::deque<std::pair<Outcome, std::string>> script_;
  std::vector<Run> runs_;
};

// Records restarts instead of replacing the process.
class SimRestarter final : public Restarter {
 public:
  Status restart(const std::vector<std::string>& args) override {
    std::lock_guard lock(m_);
    restarts_.push_back(args);
    return {};
  }
  std::vector<std::vector<std::string>> restarts() const {
    std::lock_guard lock(m_);
    return restarts_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::vector<std::string>> restarts_;
};

}  // namespace talvoro::platform
