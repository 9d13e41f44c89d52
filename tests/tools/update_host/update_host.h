// A stand-in for the update download host, for tests: HTTPS (the test
// build's "localhost" certificate) on 127.0.0.1, its own thread, serving files
// by path: latest.json of a channel and installers, each with or without a
// Content-Length (without one the body ends when the connection closes), an
// error status, or a body that stops after some bytes and never ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoro::standin {

struct HostedFile {
  HostedFile(std::string b = {}, std::uint16_t s = 200) : body(std::move(b)), status(s) {}  // NOLINT: implicit
  std::string body;
  std::uint16_t status = 200;
  bool content_length = true;
  // Sends this many bytes of the body, then neither sends more nor closes.
  std::optional<std::size_t> stall_after;
  // Declares this length instead of the body's own (a lying server).
  std::optional<std::uint64_t> declared_length;
};

class UpdateHost {
 public:
  UpdateHost();
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  std::uint16_t port() const;
  // "https://localhost:{port}"
  std::string base_url() const;

  void put(std::string path, HostedFile file);
  void remove(const std::string& path);
  // Paths of the GET requests received, in order.
  std::vector<std::string> requests() const;
  std::size_t count(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A release of the test build: the installer signed with the build's
// throwaway minisign key (by the minisign program) and its manifest.
struct Release {
  Release(std::string v, std::string i, std::optional<std::string> n = std::nullopt, bool w = false)
      : version(std::move(v)), installer(std::move(i)), notes(std::move(n)), wajib(w) {}
  std::string version;
  std::string installer;
  std::optional<std::string> notes;
  bool wajib = false;
};
// The Base64 of the minisign signature file of `data` under the build's key.
std::string sign_with_build_key(const std::string& data);
// Publishes "/{target}/{channel}/latest.json" and "/installer/{version}.run".
void publish(UpdateHost& host, const Release& release, std::string_view target, std::string_view channel,
             bool content_length = true);

}  // namespace talvoro::standin
