#include "src/shell/base_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace talvoro {

Result<std::string> check_base_url(std::string_view text, bool dev_build) {
  const std::string shown(text);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("TALVORO_BASE_URL bukan URL: " + shown);
  boost::urls::url url(*parsed);
  url.normalize();

  const bool https = url.scheme() == "https";
  const bool local_http = dev_build && url.scheme() == "http" && url.host() == "localhost";
  if (!https && !local_http) {
    return fail("TALVORO_BASE_URL harus https:// (http://localhost hanya build debug): " + shown);
  }
  if (!url.has_authority() || url.encoded_host().empty() || !url.encoded_user().empty() ||
      url.has_password() || url.has_query() || url.has_fragment()) {
    return fail("TALVORO_BASE_URL tidak boleh memuat kredensial/query: " + shown);
  }
  if (!url.encoded_path().empty() && url.encoded_path() != "/") {
    return fail("TALVORO_BASE_URL harus tanpa path: " + shown);
  }
  // The canonical form leaves out the scheme's default port and the empty
  // user-info marker.
  if ((https && url.port() == "443") || (!https && url.port() == "80") ||
      (url.has_port() && url.port().empty())) {
    url.remove_port();
  }
  url.remove_userinfo();
  std::string out(url.buffer());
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

}  // namespace talvoro
