// The credential store on the Secret Service (libsecret): one item per entry
// with the attributes "service" and "username" in the default collection.
//
// Never prompts: a locked or missing default collection fails the call instead
// of asking to unlock or create one. Every call is bounded (a hung daemon is
// cancelled after `timeout`). There is no fallback to a plain file.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/api/credential_store.h"

namespace talvoro::platform {

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  explicit SecretServiceCredentialStore(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  ~SecretServiceCredentialStore() override;

  // Null when no session bus or no Secret Service answers.
  std::shared_ptr<CredentialEntry> entry(std::string_view service, std::string_view user) override;

  struct Connection;  // the service proxy and the lock that serialises calls

 private:
  std::chrono::milliseconds timeout_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace talvoro::platform
