// A scripted consent store for tests: a tree of keys the test edits, change
// notifications that fire once per arming like the real ones, and waits in
// virtual time (a wait moves the store's clock instead of sleeping; changes
// scheduled for a virtual time happen when a wait reaches it) or, for tests
// that run a real watching thread, in real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/api/consent_store.h"

namespace talvoro::platform {

class SimConsentStore final : public ConsentStore {
 public:
  enum class Time : std::uint8_t { virtual_time, real_time };
  using Path = std::vector<std::string>;

  explicit SimConsentStore(Time time = Time::virtual_time, std::int64_t epoch_ms = 1'767'225'600'000);
  ~SimConsentStore() override;

  std::unique_ptr<ConsentKey> open_root() override;
  bool arm_change_notification() override;
  ConsentWait wait_for_change(std::chrono::milliseconds timeout) override;
  void interrupt() override;

  // --- test face ---
  // Each edit creates the missing keys on the way and counts as a change.
  void add_key(const Path& path);
  void remove_key(const Path& path);
  void set_string(const Path& path, std::optional<std::string> value);
  void set_qword(const Path& path, const std::string& name, std::uint64_t value);
  // A value of another size (a qword then reads as 0).
  void set_bytes(const Path& path, const std::string& name, std::vector<std::uint8_t> bytes);
  // A program's use of the microphone: start set and stop 0, or stop set.
  void program_started(const Path& path, std::uint64_t when);
  void program_stopped(const Path& path, std::uint64_t when);
  // Keys that exist but cannot be opened; the root too (empty path).
  void fail_open(const Path& path, bool fails = true);
  // Arming the notification fails while set.
  void fail_arming(bool fails);
  // Virtual time: runs `edit` when a wait reaches `at_ms` on the store's clock.
  void at(std::int64_t at_ms, std::function<void(SimConsentStore&)> edit);
  std::int64_t now_epoch_ms() const;
  // The time-out of every wait so far, in order.
  std::vector<std::chrono::milliseconds> waits() const;
  // Whether a notification is armed now.
  bool armed() const;

  struct Node {
    std::optional<std::string> value;
    std::map<std::string, std::vector<std::uint8_t>> values;
    std::vector<std::pair<std::string, std::shared_ptr<Node>>> children;  // in insertion order
    bool fails = false;
  };

 private:
  std::shared_ptr<Node> node_locked(const Path& path, bool create);
  void changed_locked();

  Time time_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::shared_ptr<Node> root_;
  bool armed_ = false;
  bool signalled_ = false;
  bool interrupted_ = false;
  bool arming_fails_ = false;
  std::int64_t now_ms_;
  std::multimap<std::int64_t, std::function<void(SimConsentStore&)>> scheduled_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace talvoro::platform
