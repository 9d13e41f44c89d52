/*
 * Keeps a tree of keys in memory and lets a watching thread read it, arm a one-shot notification
 * and wait for a change. Readers get SimKey views that share the tree's nodes and lock the store's
 * mutex for each read. An edit finds or creates its node and then calls changed_locked, which
 * turns an armed notification into a pending signal that wait_for_change consumes. A watcher
 * therefore has to arm before it waits, and arm again after each change. Edits scheduled with `at`
 * run inside a virtual-time wait, on the waiting thread.
 */
#include "platform/sim/sim_consent_store.h"

#include <cstring>

namespace talvoro::platform {
namespace {

// A view of one node; reads take the store's lock through `m`.
class SimKey final : public ConsentKey {
 public:
  // Holds the store's mutex by reference, so the store must outlive its keys. The node is shared,
  // so a key that is already open stays readable after remove_key takes its node out of the tree.
  SimKey(std::mutex& m, std::shared_ptr<SimConsentStore::Node> node) : m_(m), node_(std::move(node)) {}

  std::unique_ptr<ConsentKey> open(const std::string& name) const override {
    std::lock_guard lock(m_);
    for (const auto& [n, child] : node_->children) {
      // A child scripted to fail looks the same to the caller as a missing one. Only opening is
      // affected: a key opened before fail_open still reads.
      if (n == name) return child->fails ? nullptr : std::make_unique<SimKey>(m_, child);
    }
    return nullptr;
  }
  std::optional<std::string> string_value() const override {
    std::lock_guard lock(m_);
    return node_->value;
  }
  std::uint64_t qword(const std::string& name) const override {
    std::lock_guard lock(m_);
    auto it = node_->values.find(name);
    // A missing value and one that is not 8 bytes long both read as 0, and the size check also
    // keeps the copy below within the buffer.
    if (it == node_->values.end() || it->second.size() != 8) return 0;
    std::uint64_t v = 0;
    std::memcpy(&v, it->second.data(), 8);
    return v;
  }
  std::vector<std::string> subkeys() const override {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& [n, child] : node_->children) out.push_back(n);
    return out;
  }

 private:
  std::mutex& m_;
  std::shared_ptr<SimConsentStore::Node> node_;
};

// Uses the machine's own byte order, which SimKey::qword reads back the same way.
std::vector<std::uint8_t> qword_bytes(std::uint64_t v) {
  std::vector<std::uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

}  // namespace

SimConsentStore::SimConsentStore(Time time, std::int64_t epoch_ms)
    : time_(time), root_(std::make_shared<Node>()), now_ms_(epoch_ms) {}

SimConsentStore::~SimConsentStore() = default;

std::unique_ptr<ConsentKey> SimConsentStore::open_root() {
  std::lock_guard lock(m_);
  if (root_->fails) return nullptr;
  return std::make_unique<SimKey>(m_, root_);
}

// A signal that is already pending is kept, so a wait after arming can return at once for an
// earlier change.
bool SimConsentStore::arm_change_notification() {
  std::lock_guard lock(m_);
  if (arming_fails_) return false;
  armed_ = true;
  return true;
}

ConsentWait SimConsentStore::wait_for_change(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  waits_.push_back(timeout);
  if (time_ == Time::real_time) {
    // The predicate covers a change or interrupt that came before the wait began. The result is
    // ignored because the flags are checked again below under the same lock.
    cv_.wait_for(lock, timeout, [&] { return signalled_ || interrupted_; });
  } else {
    const std::int64_t deadline = now_ms_ + timeout.count();
    // Stops at the first edit that raises a signal. With the clock at 1000 and a time-out of 500,
    // the deadline is 1500; an armed edit at 1200 ends the wait with the clock at 1200, and later
    // edits stay scheduled.
    while (!signalled_ && !interrupted_ && !scheduled_.empty() && scheduled_.begin()->first <= deadline) {
      auto next = scheduled_.extract(scheduled_.begin());
      // An edit scheduled for a time already past runs now without moving the clock back.
      now_ms_ = std::max(now_ms_, next.key());
      // The edit calls the store's public methods, which lock this non-recursive mutex themselves,
      // so it must run unlocked.
      lock.unlock();
      next.mapped()(*this);
      lock.lock();
    }
    if (!signalled_ && !interrupted_) now_ms_ = deadline;
  }
  // An interrupt wins over a pending change and is never reset, so every later wait returns
  // interrupted too.
  if (interrupted_) return ConsentWait::interrupted;
  if (!signalled_) return ConsentWait::timed_out;
  signalled_ = false;
  return ConsentWait::changed;
}

void SimConsentStore::interrupt() {
  {
    std::lock_guard lock(m_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

// The caller must hold m_. An empty path gives the root; with `create` false the first missing
// name gives null and the tree stays as it was.
std::shared_ptr<SimConsentStore::Node> SimConsentStore::node_locked(const Path& path, bool create) {
  auto node = root_;
  for (const auto& name : path) {
    std::shared_ptr<Node> next;
    for (const auto& [n, child] : node->children) {
      if (n == name) next = child;
    }
    if (!next) {
      if (!create) return nullptr;
      next = std::make_shared<Node>();
      node->children.emplace_back(name, next);
    }
    node = next;
  }
  return node;
}

// The caller must hold m_. Disarming here merges later edits: two edits after one arming give one
// changed result, and an edit while nothing is armed gives none.
void SimConsentStore::changed_locked() {
  if (!armed_) return;
  armed_ = false;
  signalled_ = true;
  cv_.notify_all();
}

void SimConsentStore::add_key(const Path& path) {
  std::lock_guard lock(m_);
  node_locked(path, true);
  changed_locked();
}

void SimConsentStore::remove_key(const Path& path) {
  // The root has no parent to be removed from, and the iterator arithmetic below needs at least
  // one name.
  if (path.empty()) return;
  std::lock_guard lock(m_);
  Path parent_path(path.begin(), path.end() - 1);
  auto parent = node_locked(parent_path, false);
  if (!parent) return;
  std::erase_if(parent->children, [&](const auto& c) { return c.first == path.back(); });
  changed_locked();
}

void SimConsentStore::set_string(const Path& path, std::optional<std::string> value) {
  std::lock_guard lock(m_);
  node_locked(path, true)->value = std::move(value);
  changed_locked();
}

void SimConsentStore::set_qword(const Path& path, const std::string& name, std::uint64_t value) {
  // Takes no lock here because set_bytes takes it.
  set_bytes(path, name, qword_bytes(value));
}

void SimConsentStore::set_bytes(const Path& path, const std::string& name, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(m_);
  node_locked(path, true)->values[name] = std::move(bytes);
  changed_locked();
}

void SimConsentStore::program_started(const Path& path, std::uint64_t when) {
  std::lock_guard lock(m_);
  // Both values are written under one lock and count as a single change.
  auto node = node_locked(path, true);
  node->values["LastUsedTimeStart"] = qword_bytes(when);
  node->values["LastUsedTimeStop"] = qword_bytes(0);
  changed_locked();
}

void SimConsentStore::program_stopped(const Path& path, std::uint64_t when) {
  set_qword(path, "LastUsedTimeStop", when);
}

void SimConsentStore::fail_open(const Path& path, bool fails) {
  std::lock_guard lock(m_);
  // Creates missing keys like an edit, but raises no change notification.
  node_locked(path, true)->fails = fails;
}

void SimConsentStore::fail_arming(bool fails) {
  std::lock_guard lock(m_);
  arming_fails_ = fails;
}

void SimConsentStore::at(std::int64_t at_ms, std::function<void(SimConsentStore&)> edit) {
  std::lock_guard lock(m_);
  // Edits with the same time run in the order they were added. Real-time waits do not look at this
  // list.
  scheduled_.emplace(at_ms, std::move(edit));
}

std::int64_t SimConsentStore::now_epoch_ms() const {
  std::lock_guard lock(m_);
  return now_ms_;
}

std::vector<std::chrono::milliseconds> SimConsentStore::waits() const {
  std::lock_guard lock(m_);
  return waits_;
}

bool SimConsentStore::armed() const {
  std::lock_guard lock(m_);
  return armed_;
}

}  // namespace talvoro::platform
