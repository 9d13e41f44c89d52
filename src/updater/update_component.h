// The updater component: set up for one manifest address with the configured
// public key, it checks the manifest, downloads the installer with progress
// and verifies it (minisign), and runs it. Error texts are short Indonesian
// phrases that the updater puts after its own words.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/src/http/http_client.h"
#include "core/src/runtime/runtime.h"
#include "core/src/updater/installer_download.h"
#include "core/src/updater/minisign.h"
#include "platform/api/installer.h"

namespace talvoro::updater {

struct ComponentConfig {
  std::string current_version;
  std::string target;          // platform key of the manifest, such as "linux-x86_64"
  std::string public_key;      // Base64 of the minisign public-key file
  std::string user_agent;
  std::vector<std::string> installer_args;
  std::chrono::milliseconds install_bound{std::chrono::minutes(10)};
  DownloadLimits download;
};

// What a check found: enough to download and later install.
struct FoundUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

struct NoUpdate {};

class UpdateComponent {
 public:
  // Set-up: the key is read here; a key that is not a minisign key fails.
  static Result<UpdateComponent> setup(rt::Runtime& runtime, std::shared_ptr<http::Client> client,
                                       const ComponentConfig& config, std::string endpoint);
  // The finish of the set-up: fails when the component cannot work (no client).
  Status finish();

  rt::Task<Result<std::variant<NoUpdate, FoundUpdate>>> check();
  // The verified installer bytes.
  rt::Task<Result<std::string>> download(const FoundUpdate& update, ChunkCallback on_chunk);

 private:
  UpdateComponent(rt::Runtime& runtime, std::shared_ptr<http::Client> client, ComponentConfig config,
                  std::string endpoint, MinisignKey key);
  rt::Runtime* runtime_;
  std::shared_ptr<http::Client> client_;
  ComponentConfig config_;
  std::string endpoint_;
  MinisignKey key_;
};

// Runs an installer with the component's fixed arguments and bound; blocking.
Status install_update(platform::Installer& installer, const ComponentConfig& config, const std::string& bytes);

}  // namespace talvoro::updater
