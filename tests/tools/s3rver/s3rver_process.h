// s3rver (serve.mjs) as a child process for one test: an S3 server over
// HTTPS on 127.0.0.1 whose presigned PUT addresses the minio client makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace talvoro::standin {

class S3rverProcess {
 public:
  // Starts node with serve.mjs and waits for it to listen.
  S3rverProcess();
  // Closes its input, which ends it; kills it when it does not end in time.
  ~S3rverProcess();
  S3rverProcess(const S3rverProcess&) = delete;
  S3rverProcess& operator=(const S3rverProcess&) = delete;

  // Why it is not running (node or its packages missing, no answer); empty when it runs.
  const std::string& failure() const { return failure_; }
  std::uint16_t port() const { return port_; }
  // The presigned PUT address of `key`; empty when the process does not answer. Any thread.
  std::string presign(const std::string& key);
  // The bytes s3rver stored for `key`.
  std::optional<std::string> object(const std::string& key) const;

 private:
  std::optional<std::string> read_line(int timeout_ms);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
  std::uint16_t port_ = 0;
  std::string failure_;
  std::mutex m_;
};

}  // namespace talvoro::standin
