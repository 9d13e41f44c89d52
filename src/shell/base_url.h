// The backend base URL fixed at build time: its start-up check and the test
// that tells the production backend from any other (a staging one).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace talvoro {

// The production backend; this address and its "www." form count as production.
inline constexpr std::string_view kProductionBaseUrl = "https://talvoro.id";

// The canonical base URL without trailing "/", or the check's message
// ("TALVORO_BASE_URL bukan URL: {text}", ...). `dev_build` also accepts
// http://localhost.
Result<std::string> check_base_url(std::string_view text, bool dev_build);

// False only for the two production texts, compared byte for byte.
bool is_staging_base_url(std::string_view base_url);
// The title followed by " (Staging)" on a staging backend.
std::string staging_title(std::string_view title, std::string_view base_url);
// The version the program reports (app_info, live telemetry): followed by
// "-staging" on a staging backend.
std::string reported_version(std::string_view version, std::string_view base_url);

}  // namespace talvoro
