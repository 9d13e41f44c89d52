/*
 * Fetches one manifest address, turns a newer offer into the data a download needs, and hands out
 * installer bytes only once their signature has verified. Set-up parses the public key, finish
 * must succeed before check because check uses the client directly, and download takes what check
 * found. Failures come back as Result errors, and installing is a separate blocking call.
 */
#include "src/updater/update_component.h"

#include <cctype>

#include "core/src/updater/manifest.h"
#include "src/config/app_config.h"

namespace talvoro::updater {

Result<UpdateComponent> UpdateComponent::setup(rt::Runtime& runtime, std::shared_ptr<http::Client> client,
                                               const ComponentConfig& config, std::string endpoint) {
  // Two decodings run in turn: the configured text yields a key line and that line yields the key,
  // so either can end the set-up before a component exists.
  auto key = config::parse_updater_key(config.public_key);
  if (!key) return fail(key.error());
  auto parsed = parse_minisign_key_line(key->key_line);
  if (!parsed) return fail(parsed.error());
  return UpdateComponent(runtime, std::move(client), config, std::move(endpoint), *parsed);
}

UpdateComponent::UpdateComponent(rt::Runtime& runtime, std::shared_ptr<http::Client> client, ComponentConfig config,
                                 std::string endpoint, MinisignKey key)
    : runtime_(&runtime),
      client_(std::move(client)),
      config_(std::move(config)),
      endpoint_(std::move(endpoint)),
      key_(key) {}

Status UpdateComponent::finish() {
  if (!client_) return fail("klien HTTP tidak tersedia");
  return {};
}

rt::Task<Result<std::variant<NoUpdate, FoundUpdate>>> UpdateComponent::check() {
  http::Request request;
  request.url = endpoint_;
  auto response = co_await client_->send(std::move(request));
  if (!response) co_return fail("server pembaruan tidak dapat dijangkau");
  if (response->status < 200 || response->status > 299) {
    co_return fail("server pembaruan mengembalikan status " + std::to_string(response->status));
  }
  auto manifest = parse_manifest(response->body);
  if (!manifest) co_return fail("manifest tidak valid");
  auto verdict = evaluate_manifest(*manifest, config_.current_version, config_.target);
  if (!verdict) co_return fail(verdict.error());
  // An offer that is not newer is a normal result, so callers must tell NoUpdate apart from an
  // error.
  if (std::holds_alternative<NotNewer>(*verdict)) co_return std::variant<NoUpdate, FoundUpdate>{NoUpdate{}};
  const auto& offer = std::get<UpdateOffer>(*verdict);
  co_return std::variant<NoUpdate, FoundUpdate>{
      FoundUpdate{offer.versi_baru, offer.catatan_rilis, offer.url, offer.signature}};
}

rt::Task<Result<std::string>> UpdateComponent::download(const FoundUpdate& update, ChunkCallback on_chunk) {
  auto bytes = co_await download_installer(*runtime_, update.url, config_.user_agent, config_.download,
                                           std::move(on_chunk));
  if (!bytes) co_return fail(bytes.error());
  // The view is trimmed at both ends without a copy, so a trailing newline never reaches the
  // verifier; a blank signature shrinks to empty and is still passed on.
  std::string_view signature = update.signature;
  while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.front()))) signature.remove_prefix(1);
  while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.back()))) signature.remove_suffix(1);
  // The whole installer is in memory by now, and its bytes leave this coroutine only past this
  // test.
  if (auto verified = verify_minisign_base64(key_, signature, *bytes); !verified) co_return fail(verified.error());
  co_return std::move(*bytes);
}

Status install_update(platform::Installer& installer, const ComponentConfig& config, const std::string& bytes) {
  return installer.run_installer(bytes, config.installer_args, config.install_bound);
}

}  // namespace talvoro::updater
