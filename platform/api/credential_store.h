// The operating system's credential store: one secret text per entry,
// addressed by a service name and a user name, kept for this user on this
// computer only. Implementations never show a prompt and never wait long: a
// store that cannot answer quickly fails the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvoro::platform {

enum class CredentialFailure : std::uint8_t {
  no_entry,      // get/remove: nothing is stored under this entry
  bad_encoding,  // get: the stored secret is not text
  failed,        // the store refused, is locked, or did not answer in time
};

// One entry. Thread-safe; each call may block for a short, bounded time.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual Result<std::string, CredentialFailure> get() = 0;
  // Replaces the secret (creates the entry when needed).
  virtual Result<void, CredentialFailure> set(std::string_view secret) = 0;
  virtual Result<void, CredentialFailure> remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Null when the store is not available on this computer.
  virtual std::shared_ptr<CredentialEntry> entry(std::string_view service, std::string_view user) = 0;
};

}  // namespace talvoro::platform
