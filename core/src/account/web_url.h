// URL parsing and building on Boost.URL, with the rules of the WHATWG URL
// standard that this program depends on (browsers and the sign-in page speak
// WHATWG, not RFC 3986):
// - leading and trailing C0 controls and spaces are stripped, tabs and line
//   breaks removed anywhere;
// - the scheme is lower-cased; for the special schemes "http" and "https"
//   the host is lower-cased, the default port dropped, "\" read as "/", the
//   slashes after the scheme optional and an empty host an error;
// - an empty user name, password or port counts as absent;
// - "." and ".." segments (also written "%2e") are resolved in the path.
// Input that RFC 3986 refuses and WHATWG would percent-encode (spaces, "<",
// non-ASCII text, ...) is refused here; every caller rejects such URLs anyway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoro {

struct UrlParts {
  std::string scheme;    // lower case
  std::string username;  // as written (percent-escapes kept); empty: none
  std::string password;  // as written; empty: none
  // As written for other schemes, lower case for http(s); nothing without an
  // authority ("talvoro:x"), empty for an empty one ("talvoro:///x").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;                     // as written, dot segments resolved
  std::optional<std::string> query;     // without "?"; "" for a bare "?"
  std::optional<std::string> fragment;  // without "#"; "" for a bare "#"
  bool operator==(const UrlParts&) const = default;
};

// An absolute URL, or nothing when it does not parse.
std::optional<UrlParts> parse_url(std::string_view text);

// The WHATWG serialisation of parsed parts.
std::string serialize_url(const UrlParts& url);

// application/x-www-form-urlencoded serialisation of one name or value:
// ASCII letters, digits and "*-._" stay, a space becomes "+", every other
// byte of the UTF-8 text becomes "%XX" with upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);
// One segment of a request path from a text the program did not make (an id
// in a server's reply): ASCII letters, digits, "-", "_" and "~" stay, every
// other byte becomes "%XX", so the text can neither add a segment ("/") nor
// be a dot segment. An id of those characters (a UUID) is unchanged.
std::string path_segment_encode(std::string_view text);
// Pairs joined with "=" and "&".
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// True when `text` parses as an absolute URL whose scheme is "https".
bool is_https_url(std::string_view text);

}  // namespace talvoro
