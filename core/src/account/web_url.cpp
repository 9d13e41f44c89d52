/*
 * Takes URLs apart much as browsers do, on top of Boost.URL's stricter parser, and encodes text
 * for paths and forms. parse_url cleans the text, rewrites http(s) input into regular form, lets
 * Boost split it, then normalises host, port and path. The parts stay percent-encoded, so
 * serialize_url only joins them.
 */
#include "core/src/account/web_url.h"

#include <charconv>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>

namespace talvoro {
namespace {

namespace urls = boost::urls;

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Schemes without a default give nullopt, so parse_url keeps whatever port they name.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Strips C0 controls and spaces at both ends; drops tab, LF and CR anywhere.
std::string preprocess(std::string_view text) {
  // The casts below matter where char is signed: bytes from 0x80 up would compare as negative and
  // be stripped like spaces.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// An escaped dot counts as a dot in either letter case, so "%2E%2e" climbs a level just like "..".
bool single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// The path with "." and ".." segments resolved as WHATWG does.
std::string resolve_dots(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::vector<std::string_view> out;
  std::size_t pos = 1;
  for (;;) {
    const std::size_t slash = path.find('/', pos);
    const bool last = slash == std::string_view::npos;
    const std::string_view seg = path.substr(pos, last ? std::string_view::npos : slash - pos);
    if (double_dot(seg)) {
      // A ".." at the root is dropped: "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/b/.."
      // gives "/a/".
      if (last) out.emplace_back();
    } else if (single_dot(seg)) {
      if (last) out.emplace_back();
    } else {
      // Empty segments are kept, so "/a//b" stays as it is.
      out.push_back(seg);
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string result;
  for (auto seg : out) {
    result.push_back('/');
    result.append(seg);
  }
  return result.empty() ? "/" : result;
}

// For http(s): "\" before the query means "/", and the slashes after the
// scheme may be missing or doubled ("https:host", "https:///host").
std::string special_form(std::string_view scheme_text, std::string_view rest) {
  std::string r(rest);
  const std::size_t end = r.find_first_of("?#");
  for (std::size_t i = 0; i < r.size() && i < end; ++i) {
    if (r[i] == '\\') r[i] = '/';
  }
  std::size_t slashes = 0;
  while (slashes < r.size() && r[slashes] == '/') ++slashes;
  return std::string(scheme_text) + "://" + r.substr(slashes);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The host of an http(s) URL: percent-decoded and lower-cased; empty hosts,
// forbidden code points and (lacking IDNA here) non-ASCII names are refused.
std::optional<std::string> special_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  // A bracketed IPv6 address skips the checks below, which would refuse its brackets and colons.
  if (host.front() == '[') return lower(host);
  std::string out;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    // A broken escape is not decoded, so its "%" stays and is refused below. "%25" ends the same
    // way, which rules out a second round of decoding.
    if (c == '%' && i + 2 < host.size() && hex_value(host[i + 1]) >= 0 && hex_value(host[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(host[i + 1]) * 16 + hex_value(host[i + 2]));
      i += 2;
    }
    const auto b = static_cast<unsigned char>(c);
    // Runs on the decoded byte, so "%00" or "%20" is refused like the plain character.
    if (b <= 0x20 || b >= 0x7f) return std::nullopt;
    // An escaped delimiter such as "%2F" is refused too; once decoded it would move the end of the
    // host when the URL is written out.
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
    out.push_back(ascii_lower(c));
  }
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view raw) {
  std::string text = preprocess(raw);
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string scheme = lower(std::string_view(text).substr(0, colon));
  const bool special = is_special(scheme);
  // Must come before parse_uri, which would otherwise not find the host in forms such as
  // "https:host".
  if (special) text = special_form(scheme, std::string_view(text).substr(colon + 1));

  auto parsed = urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  // u is a view into text, so text must not change until the parts have been copied out.
  const urls::url_view& u = *parsed;

  UrlParts out;
  out.scheme = lower(u.scheme());
  if (u.has_userinfo()) {
    out.username = std::string(u.encoded_user());
    if (u.has_password()) out.password = std::string(u.encoded_password());
  }
  if (u.has_authority()) {
    std::string host(u.encoded_host_address());
    // Boost returns the address without brackets. They are put back for special_host to recognise
    // and for serialize_url to write.
    if (u.host_type() == urls::host_type::ipv6) host = "[" + host + "]";
    if (special) {
      auto domain = special_host(host);
      if (!domain) return std::nullopt;
      host = std::move(*domain);
    }
    out.host = std::move(host);
    if (u.has_port() && !u.port().empty()) {
      const std::string_view digits = u.port();
      // The limit is checked after each digit, so value cannot overflow however long the port is.
      // Leading zeros are harmless: "0443" is 443.
      unsigned value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      if (default_port(out.scheme) != value) out.port = static_cast<std::uint16_t>(value);
    }
    out.path = resolve_dots(u.encoded_path());
    if (special && out.path.empty()) out.path = "/";
  } else {
    // Without an authority, host stays unset and dots are not resolved.
    out.path = std::string(u.encoded_path());
  }
  // "?" with nothing after it gives an empty query rather than none, so it survives being written
  // out again.
  if (u.has_query()) out.query = std::string(u.encoded_query());
  if (u.has_fragment()) out.fragment = std::string(u.encoded_fragment());
  return out;
}

std::string serialize_url(const UrlParts& url) {
  std::string s = url.scheme + ":";
  if (url.host) {
    s += "//";
    // A password without a user name still needs the "@" part, written ":secret@".
    if (!url.username.empty() || !url.password.empty()) {
      s += url.username;
      if (!url.password.empty()) s += ":" + url.password;
      s += "@";
    }
    s += *url.host;
    if (url.port) s += ":" + std::to_string(*url.port);
  }
  s += url.path;
  if (url.query) s += "?" + *url.query;
  if (url.fragment) s += "#" + *url.fragment;
  return s;
}

// Also encodes "/" and ".": "a/b.c" gives "a%2Fb%2Ec", so a slash in the text does not start a new
// segment.
std::string path_segment_encode(std::string_view text) {
  static constexpr urls::grammar::lut_chars kKept =
      urls::grammar::lut_chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_~");
  return urls::encode(text, kKept);
}

std::string form_urlencode(std::string_view text) {
  static constexpr urls::grammar::lut_chars kKept = urls::grammar::lut_chars(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._");
  urls::encoding_opts opts;
  // A space becomes "+", and a real plus is not in the kept set, so the two stay distinct: "a b+c"
  // gives "a+b%2Bc".
  opts.space_as_plus = true;
  return urls::encode(text, kKept, opts);
}

std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works as the test for the first pair even if its name is empty, since each pair adds at
    // least "=".
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(name);
    out.push_back('=');
    out += form_urlencode(value);
  }
  return out;
}

// Answers for the URL as parse_url understands it, so "https:host" passes. The text itself is not
// normalised.
bool is_https_url(std::string_view text) {
  const auto url = parse_url(text);
  return url && url->scheme == "https";
}

}  // namespace talvoro
