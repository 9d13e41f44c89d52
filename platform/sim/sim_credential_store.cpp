/*
 * Keeps secrets in a map under (service, user) and plays scripted trouble before it touches them.
 * The program gets an Entry, whose calls go to do_get, do_set and do_remove; these first pass
 * through begin, which counts the call, holds it while blocked and picks a failure. The test's own
 * methods go straight to the map, so they are neither counted nor made to fail. One mutex guards
 * all state, and one condition variable serves both blocked calls and the test waiting for them.
 */
#include "platform/sim/sim_credential_store.h"

namespace talvoro::platform {

// Carries only the key and a reference to the store, so the store must outlive it. Secrets are
// looked up at each call, so two entries with the same key see each other's changes.
class SimCredentialStore::Entry final : public CredentialEntry {
 public:
  Entry(SimCredentialStore& store, Key key) : store_(store), key_(std::move(key)) {}
  Result<std::string, CredentialFailure> get() override { return store_.do_get(key_); }
  Result<void, CredentialFailure> set(std::string_view secret) override { return store_.do_set(key_, secret); }
  Result<void, CredentialFailure> remove() override { return store_.do_remove(key_); }

 private:
  SimCredentialStore& store_;
  Key key_;
};

std::shared_ptr<CredentialEntry> SimCredentialStore::entry(std::string_view service, std::string_view user) {
  std::lock_guard lock(m_);
  // Only new entries are refused; those handed out earlier keep working.
  if (!available_) return nullptr;
  return std::make_shared<Entry>(*this, Key{std::string(service), std::string(user)});
}

void SimCredentialStore::set_available(bool available) {
  std::lock_guard lock(m_);
  available_ = available;
}

std::optional<std::string> SimCredentialStore::secret(std::string_view service, std::string_view user) const {
  std::lock_guard lock(m_);
  auto it = stored_.find(Key{std::string(service), std::string(user)});
  if (it == stored_.end()) return std::nullopt;
  return it->second.secret;
}

void SimCredentialStore::put_secret(std::string_view service, std::string_view user, std::string secret) {
  std::lock_guard lock(m_);
  stored_[Key{std::string(service), std::string(user)}] = Stored{std::move(secret), true};
}

void SimCredentialStore::put_undecodable(std::string_view service, std::string_view user) {
  std::lock_guard lock(m_);
  // The false flag, not the bytes, makes do_get answer bad_encoding. A later set replaces both.
  stored_[Key{std::string(service), std::string(user)}] = Stored{"\xff\xfe", false};
}

void SimCredentialStore::fail_next(Op op, CredentialFailure failure, int count) {
  std::lock_guard lock(m_);
  for (int i = 0; i < count; ++i) failures_[op].push_back(failure);
}

void SimCredentialStore::set_locked(bool locked) {
  std::lock_guard lock(m_);
  locked_ = locked;
}

void SimCredentialStore::block(Op op) {
  std::lock_guard lock(m_);
  blocked_[op] = true;
}

void SimCredentialStore::release(Op op) {
  {
    std::lock_guard lock(m_);
    blocked_[op] = false;
  }
  // Wakes all waiters, since calls of other operations and wait_blocked share the condition
  // variable; each checks its own condition again.
  cv_.notify_all();
}

bool SimCredentialStore::wait_blocked(Op op, std::chrono::milliseconds bound) {
  std::unique_lock lock(m_);
  // False means the bound passed with no call stuck.
  return cv_.wait_for(lock, bound, [&] { return stuck_[op] > 0; });
}

int SimCredentialStore::calls(Op op) const {
  std::lock_guard lock(m_);
  // Looks up without inserting, as this method is const; an operation never called counts 0.
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// Takes the lock itself, so callers must not hold it.
std::optional<CredentialFailure> SimCredentialStore::begin(Op op) {
  std::unique_lock lock(m_);
  // Counted before blocking or failing, so stuck and failed calls show in calls() too.
  ++calls_[op];
  if (blocked_[op]) {
    ++stuck_[op];
    // Tells wait_blocked that a call is stuck. The wait below gives up the lock, so the test can
    // script more meanwhile, and what it sets applies once the call is released.
    cv_.notify_all();
    cv_.wait(lock, [&] { return !blocked_[op]; });
    --stuck_[op];
  }
  // Checked before the queue, so a locked keyring uses up no queued failures: two queued ones are
  // still there after unlocking.
  if (locked_) return CredentialFailure::failed;
  auto& queue = failures_[op];
  if (queue.empty()) return std::nullopt;
  const CredentialFailure f = queue.front();
  queue.pop_front();
  return f;
}

Result<std::string, CredentialFailure> SimCredentialStore::do_get(const Key& key) {
  if (auto f = begin(Op::get)) return Unexpected{*f};
  std::lock_guard lock(m_);
  auto it = stored_.find(key);
  if (it == stored_.end()) return Unexpected{CredentialFailure::no_entry};
  if (!it->second.decodable) return Unexpected{CredentialFailure::bad_encoding};
  return it->second.secret;
}

Result<void, CredentialFailure> SimCredentialStore::do_set(const Key& key, std::string_view secret) {
  if (auto f = begin(Op::set)) return Unexpected{*f};
  std::lock_guard lock(m_);
  stored_[key] = Stored{std::string(secret), true};
  return {};
}

Result<void, CredentialFailure> SimCredentialStore::do_remove(const Key& key) {
  if (auto f = begin(Op::remove)) return Unexpected{*f};
  std::lock_guard lock(m_);
  if (stored_.erase(key) == 0) return Unexpected{CredentialFailure::no_entry};
  return {};
}

}  // namespace talvoro::platform
