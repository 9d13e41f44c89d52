#include "src/shell/base_url.h"

#include "core/src/account/web_url.h"

namespace talvoro {

namespace {

// "scheme://" followed by something other than another "/": the parser, like
// a browser, would read "https:///api" as the host "api".
bool written_with_authority(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view rest = text.substr(colon + 1);
  return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

}  // namespace

// Parsed with the same WHATWG parser the links use, so the address checked
// here is the address every request goes to.
Result<std::string> check_base_url(std::string_view text, bool dev_build) {
  const std::string shown(text);
  const auto url = parse_url(text);
  if (!url) return fail("TALVORO_BASE_URL bukan URL: " + shown);

  const bool https = url->scheme == "https";
  const bool local_http = dev_build && url->scheme == "http" && url->host == "localhost";
  if (!https && !local_http) {
    return fail("TALVORO_BASE_URL harus https:// (http://localhost hanya build debug): " + shown);
  }
  if (!written_with_authority(text) || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment) {
    return fail("TALVORO_BASE_URL tidak boleh memuat kredensial/query: " + shown);
  }
  if (url->path != "/") return fail("TALVORO_BASE_URL harus tanpa path: " + shown);

  // The canonical form: no default port, no trailing "/".
  std::string out = serialize_url(*url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool is_staging_base_url(std::string_view base_url) {
  constexpr std::string_view scheme = "https://";
  const std::string www = std::string(scheme) + "www." + std::string(kProductionBaseUrl.substr(scheme.size()));
  return base_url != kProductionBaseUrl && base_url != www;
}

std::string staging_title(std::string_view title, std::string_view base_url) {
  std::string out(title);
  if (is_staging_base_url(base_url)) out += " (Staging)";
  return out;
}

std::string reported_version(std::string_view version, std::string_view base_url) {
  std::string out(version);
  if (is_staging_base_url(base_url)) out += "-staging";
  return out;
}

}  // namespace talvoro
