/*
 * Serves one document, replaceable at any time through set, to requests whose bearer token belongs
 * to a live session and is repeated in X-Talvoro-Token.
 */
#include "tests/tools/standin_backend/detectors_model.h"

#include "tests/tools/standin_backend/auth_model.h"

namespace talvoro::standin {

void DetectorsModel::install() {
  server_.route("GET", kPath, [this](const Request& r) { return get(r); });
}

void DetectorsModel::set(std::string body, std::optional<std::string> etag) {
  // Body and tag change under one lock, so get cannot pair a new body with an old tag.
  std::lock_guard lock(m_);
  body_ = std::move(body);
  etag_ = std::move(etag);
}

Reply DetectorsModel::get(const Request& r) {
  const auto token = r.bearer();
  const auto echoed = r.header("X-Talvoro-Token");
  if (!token || !echoed || *echoed != *token || !auth_.user_of_access_token(*token)) {
    return Reply::error(401, "TOKEN_INVALID", "Token tidak berlaku.");
  }
  std::lock_guard lock(m_);
  // An empty body stands for no catalog, also before the first set.
  if (body_.empty()) return Reply::error(404, "NOT_FOUND", "Katalog belum ada.");
  Reply reply = Reply::raw(200, body_, "application/json");
  // The server answers 304 itself when If-None-Match equals the tag.
  reply.etag = etag_;
  return reply;
}

}  // namespace talvoro::standin
