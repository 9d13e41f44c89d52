/*
 * Serves in-memory files over HTTPS on loopback and publishes signed releases into them. One
 * thread runs the I/O context, where an accept loop starts a coroutine per connection; a request's
 * path is logged, looked up and answered with the framing its file asks for. Tests change the
 * files and read the log from other threads, so a mutex guards both. Publishing signs the
 * installer through an external program, then stores a manifest that points to it and the
 * installer itself.
 */
#include "tests/tools/update_host/update_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sodium.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/src/base/json.h"

namespace talvoro::standin {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

struct UpdateHost::Impl {
  asio::io_context io{1};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  mutable std::mutex m;
  std::map<std::string, HostedFile> files;
  std::vector<std::string> log;

  // Logs the path before the lookup, so requests for missing files count too. The result is a
  // copy, so put() or remove() can change the map while the old body is still being sent.
  std::optional<HostedFile> find(const std::string& path) {
    std::lock_guard lock(m);
    log.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [hs_error] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hs_error) co_return;
    // Lives across requests because a read may already take in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::empty_body> req;
      auto [read_error, n] = co_await bhttp::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (read_error) co_return;
      const std::string target(req.target());
      // The query is cut off before lookup and logging: /a/latest.json?x=1 counts as
      // /a/latest.json.
      const auto file = find(target.substr(0, target.find('?')));
      const HostedFile f = file.value_or(HostedFile{"Tidak ada.", 404});
      // With stall_after 3, a body of "abcdef" sends "abc" while Content-Length still says 6. The
      // view points into f, which must outlive the writes.
      const std::string_view body = f.stall_after ? std::string_view(f.body).substr(0, *f.stall_after) : f.body;

      // Written by hand so the framing is exactly what the test asks for.
      std::ostringstream head;
      head << "HTTP/1.1 " << f.status << " X\r\nContent-Type: application/octet-stream\r\n";
      if (f.content_length) head << "Content-Length: " << f.declared_length.value_or(f.body.size()) << "\r\n";
      const bool close_after = !f.content_length;
      if (close_after) head << "Connection: close\r\n";
      head << "\r\n";
      const std::string head_text = head.str();
      auto [e1, w1] = co_await asio::async_write(stream, asio::buffer(head_text), asio::as_tuple(asio::use_awaitable));
      (void)w1;
      if (e1) co_return;
      auto [e2, w2] = co_await asio::async_write(stream, asio::buffer(body.data(), body.size()),
                                                 asio::as_tuple(asio::use_awaitable));
      (void)w2;
      if (e2) co_return;
      // The client is still owed bytes, for example 90 when 100 are declared for a body of 10.
      // Waiting on a long timer keeps the connection open and silent; closing would show the
      // client an end instead of a stall.
      if (f.stall_after || (f.declared_length && *f.declared_length > f.body.size())) {
        asio::steady_timer forever(stream.get_executor(), std::chrono::hours(24));
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      if (close_after) {
        // Here the close marks the end of the body, and the TLS shutdown lets the client tell it
        // from a cut connection.
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      // A coroutine per connection lets a stalled one wait without holding up the others.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

UpdateHost::UpdateHost() : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(TALVORO_TEST_TLS_CERT);
  impl_->tls.use_private_key_file(TALVORO_TEST_TLS_KEY, ssl::context::pem);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  // The acceptor already listens, so a client can connect as soon as the constructor returns.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

UpdateHost::~UpdateHost() {
  // Stopping ends run() even with stalled connections pending; the join must come before Impl is
  // destroyed, since the thread uses it.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t UpdateHost::port() const { return impl_->port; }
std::string UpdateHost::base_url() const { return "https://localhost:" + std::to_string(impl_->port); }

void UpdateHost::put(std::string path, HostedFile file) {
  std::lock_guard lock(impl_->m);
  impl_->files[std::move(path)] = std::move(file);
}

void UpdateHost::remove(const std::string& path) {
  std::lock_guard lock(impl_->m);
  impl_->files.erase(path);
}

std::vector<std::string> UpdateHost::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->log;
}

std::size_t UpdateHost::count(std::string_view path) const {
  std::lock_guard lock(impl_->m);
  return static_cast<std::size_t>(std::count(impl_->log.begin(), impl_->log.end(), path));
}

std::string sign_with_build_key(const std::string& data) {
  const std::string secret = TALVORO_TEST_UPDATER_SECRET_KEY;
  if (secret.empty()) throw std::runtime_error("the build has no throwaway updater key");
  const auto dir = std::filesystem::temp_directory_path() /
                   ("talvoro-sign-" + std::to_string(::getpid()) + "-" + std::to_string(randombytes_random()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "installer";
  // The temporary stream closes at the end of this statement, so the data is written out before
  // minisign reads the file.
  std::ofstream(file, std::ios::binary) << data;
  const std::string command = "minisign -S -s '" + secret + "' -m '" + file.string() + "' -t 'talvoro uji' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign could not sign");
  std::ifstream in(dir / "installer.minisig", std::ios::binary);
  const std::string sig((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  std::string out(sodium_base64_encoded_len(sig.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the terminating zero, which is dropped here: 3 input bytes give a
  // length of 5 and a string of 4.
  out.pop_back();
  return out;
}

void publish(UpdateHost& host, const Release& release, std::string_view target, std::string_view channel,
             bool content_length) {
  const std::string installer_path = "/installer/" + release.version + ".run";
  Json platform = {{"url", host.base_url() + installer_path}, {"signature", sign_with_build_key(release.installer)}};
  Json manifest = {{"version", release.version}, {"wajib", release.wajib}};
  manifest["platforms"][std::string(target)] = platform;
  if (release.notes) manifest["notes"] = *release.notes;
  host.put("/" + std::string(target) + "/" + std::string(channel) + "/latest.json", {to_compact(manifest)});
  HostedFile file{release.installer};
  // Applies to the installer alone; the manifest keeps its Content-Length.
  file.content_length = content_length;
  host.put(installer_path, std::move(file));
}

}  // namespace talvoro::standin
