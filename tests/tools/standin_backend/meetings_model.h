// The stand-in's meeting endpoints: GET /api/desktop/v1/meetings,
// GET /api/desktop/v1/meetings/{id}, PATCH .../{id}/speakers and
// PATCH .../{id}/summary, for the meetings a test adds to a user. Requests are
// authorised with the access tokens of the AuthModel.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/src/base/json.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro::standin {

class MeetingsModel {
 public:
  MeetingsModel(StandinBackend& server, AuthModel& auth) : server_(server), auth_(auth) {}
  void install();

  // Adds (or replaces) a meeting of `user_id`; `meeting` must hold a string "id".
  void add(const std::string& user_id, const Json& meeting);
  // The meeting as the backend now holds it.
  std::optional<Json> meeting(const std::string& id) const;

 private:
  std::optional<std::string> user_of(const Request& r) const;
  Reply list(const Request& r);
  Reply get(const Request& r, const std::string& id);
  Reply patch_speakers(const Request& r, const std::string& id);
  Reply patch_summary(const Request& r, const std::string& id);

  StandinBackend& server_;
  AuthModel& auth_;
  mutable std::mutex m_;
  struct Owned {
    std::string user_id;
    Json meeting;
  };
  std::map<std::string, Owned> meetings_;  // by id
};

}  // namespace talvoro::standin
