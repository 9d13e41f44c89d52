// The account and meeting commands: profile, meeting list and one meeting
// (answered from the response cache when the backend cannot be reached), and
// the two edits of a meeting (speaker names, summary).
#pragma once

#include <string>

#include "core/src/base/app_error.h"
#include "core/src/base/json.h"
#include "core/src/account/response_cache.h"
#include "core/src/runtime/runtime.h"
#include "src/account/auth.h"

namespace talvoro {

rt::Task<AppResult<CachedResponse>> api_me(AuthService& auth);
rt::Task<AppResult<CachedResponse>> api_meetings(AuthService& auth);
rt::Task<AppResult<CachedResponse>> api_meeting(AuthService& auth, std::string id);
rt::Task<AppResult<Json>> api_patch_speakers(AuthService& auth, std::string id, Json speakers);
rt::Task<AppResult<Json>> api_patch_summary(AuthService& auth, std::string id, Json patch);

}  // namespace talvoro
