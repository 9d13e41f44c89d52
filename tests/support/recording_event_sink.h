// An EventSink that records what was sent, for tests to read back.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/events.h"

namespace talvoro::testing_support {

class RecordingEventSink final : public EventSink {
 public:
  struct Sent {
    std::string label;  // empty: every window
    std::string event;
    std::string payload;
  };

  // Runs on the sending thread before each event is recorded, outside the
  // sink's lock: a test can act while an event is on its way. Set it before
  // anything sends.
  void before_send(std::function<void(std::string_view event, std::string_view payload)> hook) {
    before_ = std::move(hook);
  }

  void emit_all(std::string_view event, std::string_view payload) override {
    if (before_) before_(event, payload);
    std::lock_guard lock(m_);
    sent_.push_back({"", std::string(event), std::string(payload)});
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    if (before_) before_(event, payload);
    std::lock_guard lock(m_);
    sent_.push_back({std::string(label), std::string(event), std::string(payload)});
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(m_);
    return sent_;
  }
  // The payloads of one event, in order.
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& s : sent_) {
      if (s.event == event) out.push_back(s.payload);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(m_);
    sent_.clear();
  }

 private:
  std::function<void(std::string_view, std::string_view)> before_;
  mutable std::mutex m_;
  std::vector<Sent> sent_;
};

}  // namespace talvoro::testing_support
