// A host name set by the test (nothing: the name cannot be read).
#pragma once

#include <mutex>

#include "platform/api/host_name.h"

namespace talvoro::platform {

class SimHostName final : public HostName {
 public:
  explicit SimHostName(std::optional<std::string> name = "DESKTOP-7H2K9QX") : name_(std::move(name)) {}
  std::optional<std::string> host_name() override {
    std::lock_guard lock(m_);
    return name_;
  }
  // --- test face ---
  void set(std::optional<std::string> name) {
    std::lock_guard lock(m_);
    name_ = std::move(name);
  }

 private:
  std::mutex m_;
  std::optional<std::string> name_;
};

}  // namespace talvoro::platform
