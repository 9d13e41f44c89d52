// A stand-in for the object storage behind the backend's presigned addresses,
// for tests: an HTTPS/1.1 server on 127.0.0.1 with the test build's
// certificate (Boost.Beast over OpenSSL, its own thread). It takes a PUT only
// when the request looks like what a presigned S3 upload must be:
// - the presigned query (AWS4-HMAC-SHA256, credential, date, expiry, signed
//   headers "host", signature) with a signature of its own secret that
//   covers the method, path and the rest of the query, and not expired;
// - a Content-Length, no chunked encoding, no "Expect", "Content-Type:
//   audio/ogg", and no Authorization or X-Talvoro-Token header;
// and stores the bytes under the path's key. Refusals answer 403 with an
// S3-style XML error. Faults are scripted per PUT: 413, 500, or a stall
// (the body stops being read and no answer ever comes). A stored object is
// given back to a GET (or HEAD) presigned for GET, whole or by one byte range,
// as a media player asks for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoro::standin {

struct StoragePut {
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t bytes = 0;     // body bytes received
  std::uint16_t status = 0;    // 0: never answered (stalled)
  std::string refusal;         // why a 403 was given
  std::optional<std::string> header(std::string_view name) const;
};

struct StorageGet {
  std::string path;
  std::string range;         // the Range header, empty when none
  std::uint16_t status = 0;  // 200, 206, 403, 404, 416
  std::string refusal;       // why a 403 was given
};

class StandinStorage {
 public:
  enum class Fault : std::uint8_t { too_large, server_error, stall };

  // Listens on 127.0.0.1:`port`; 0 picks a free port.
  explicit StandinStorage(std::uint16_t port = 0);
  ~StandinStorage();
  StandinStorage(const StandinStorage&) = delete;
  StandinStorage& operator=(const StandinStorage&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:{port}/talvoro-audio/{key}?X-Amz-..." valid for
  // `expires` from now (wall clock); a negative value gives one that expired.
  std::string presign(std::string_view key, std::chrono::seconds expires = std::chrono::seconds(900)) const;
  // The same for a download of the object (GET).
  std::string presign_get(std::string_view key, std::chrono::seconds expires = std::chrono::seconds(900)) const;
  // Called with every GET or HEAD as it is answered (on the server's thread).
  void on_get(std::function<void(const StorageGet&)> observer);

  // The next `times` PUTs get `fault` (after their checks passed).
  void fail_next(Fault fault, int times = 1);
  // Reads request bodies at about this many bytes per second; 0: at once.
  void set_read_rate(std::uint64_t bytes_per_second);

  // The stored object of `key`.
  std::optional<std::string> object(std::string_view key) const;
  std::vector<StoragePut> puts() const;
  // Waits (real time) until `n` PUTs arrived (answered or not).
  bool wait_for_puts(std::size_t n, std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) const;

 private:
  std::string presign_for(std::string_view method, std::string_view key, std::chrono::seconds expires) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvoro::standin
