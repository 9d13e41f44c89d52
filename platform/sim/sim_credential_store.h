// A scriptable credential store for tests. The program's face is
// CredentialStore; the test's face scripts availability, failures and slow
// calls, and reads what was stored and called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/api/credential_store.h"

namespace talvoro::platform {

class SimCredentialStore final : public CredentialStore {
 public:
  enum class Op { get, set, remove };

  std::shared_ptr<CredentialEntry> entry(std::string_view service, std::string_view user) override;

  // --- test face ---
  // false: entry() gives null (no store on this computer).
  void set_available(bool available);
  // The secret stored under (service, user), if any.
  std::optional<std::string> secret(std::string_view service, std::string_view user) const;
  void put_secret(std::string_view service, std::string_view user, std::string secret);
  // Stores bytes that `get` reports as not text.
  void put_undecodable(std::string_view service, std::string_view user);
  // The next `count` calls of `op` fail with `failure` (after any other
  // failures already queued for it).
  void fail_next(Op op, CredentialFailure failure, int count = 1);
  // A locked keyring: while locked every get, set and remove fails with `failed`.
  void set_locked(bool locked);
  // Calls of `op` block until `release(op)`; `wait_blocked` waits until one is stuck.
  void block(Op op);
  void release(Op op);
  bool wait_blocked(Op op, std::chrono::milliseconds bound);
  int calls(Op op) const;

 private:
  class Entry;
  using Key = std::pair<std::string, std::string>;
  struct Stored {
    std::string secret;
    bool decodable = true;
  };
  // Applies the script for `op`; nullopt means go ahead.
  std::optional<CredentialFailure> begin(Op op);
  Result<std::string, CredentialFailure> do_get(const Key& key);
  Result<void, CredentialFailure> do_set(const Key& key, std::string_view secret);
  Result<void, CredentialFailure> do_remove(const Key& key);

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool available_ = true;
  bool locked_ = false;
  std::map<Key, Stored> stored_;
  std::map<Op, std::deque<CredentialFailure>> failures_;
  std::map<Op, bool> blocked_;
  std::map<Op, int> stuck_;
  std::map<Op, int> calls_;
};

}  // namespace talvoro::platform
