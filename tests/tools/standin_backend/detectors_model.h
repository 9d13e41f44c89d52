// The stand-in's detector catalog endpoint, GET /api/desktop/v1/detectors:
// the catalog a test sets, with an entity tag; a request whose If-None-Match
// equals the tag gets 304 without a body. Requests are authorised with the
// access tokens of the AuthModel.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro::standin {

class AuthModel;

class DetectorsModel {
 public:
  static constexpr const char* kPath = "/api/desktop/v1/detectors";

  DetectorsModel(StandinBackend& server, AuthModel& auth) : server_(server), auth_(auth) {}
  void install();

  // The document served from now on (any text, so tests can serve broken
  // ones) and its tag; no tag: the answer carries none.
  void set(std::string body, std::optional<std::string> etag);

 private:
  Reply get(const Request& r);

  StandinBackend& server_;
  AuthModel& auth_;
  std::mutex m_;
  std::string body_;
  std::optional<std::string> etag_;
};

}  // namespace talvoro::standin
