#include "core/src/live/live_session.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/src/base/unicode.h"

namespace talvoro {

namespace {

// The speech-to-text provider's domain and one further speech service's.
constexpr std::string_view kProviderDomains[] = {"soniox.com", "speechmatics.com"};

bool is_control_or_space(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  return c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes UTF-8 that was checked to be valid.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::uint32_t saturate_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::vector<std::string> read_vocabulary(const Json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& term : *v) {
    if (!term.is_string()) return {};  // an unreadable list counts as none
    out.push_back(term.get<std::string>());
  }
  return out;
}

}  // namespace

bool live_ws_url_is_allowed(std::string_view url) {
  if (!is_valid_utf8(url)) return false;
  if (unicode::trim(url).empty()) return false;
  for (char32_t c : code_points(url)) {
    if (is_control_or_space(c)) return false;
  }
  if (url.find('\\') != std::string_view::npos || url.size() < 6) return false;
  if (!url.starts_with("wss://")) return false;
  const std::string_view rest = url.substr(6);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string host(authority.substr(0, authority.find(':')));
  while (!host.empty() && host.back() == '.') host.pop_back();
  for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (host.empty() || host == "invalid" || host.ends_with(".invalid")) return false;
  for (auto domain : kProviderDomains) {
    if (host == domain) return true;
    if (host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

LiveSession parse_live_session(const Json& reply) {
  LiveSession s;
  if (!reply.is_object()) return s;
  if (auto* v = member(reply, "sessionId")) s.session_id = json_read::as_string(*v);
  if (auto* v = member(reply, "provider")) s.provider = json_read::as_string(*v);
  if (auto* v = member(reply, "model"); v && v->is_string()) s.model = v->get<std::string>();
  if (auto* v = member(reply, "maxSessionSeconds")) s.max_session_seconds = json_read::as_u64(*v);
  if (auto* v = member(reply, "keysIssued")) {
    if (auto n = json_read::as_u64(*v)) s.keys_issued = saturate_u32(*n);
  }
  if (auto* v = member(reply, "maxKeysPerSession")) {
    if (auto n = json_read::as_u64(*v); n && *n > 0) s.max_keys_per_session = saturate_u32(*n);
  }
  s.vocabulary = read_vocabulary(member(reply, "vocabulary"));
  if (auto* v = member(reply, "quotaMultiplier"); v && v->is_number()) s.quota_multiplier = v->get<double>();
  if (auto* v = member(reply, "wsUrl"); v && v->is_string()) {
    s.ws_url = v->get<std::string>();
    s.ws_url_accepted = live_ws_url_is_allowed(s.ws_url);
  }
  if (!s.ws_url_accepted) return s;
  const Json* keys = member(reply, "keys");
  if (!keys || !keys->is_array()) return s;
  for (const auto& k : *keys) {
    if (!k.is_object()) continue;
    const Json* ch = member(k, "channel");
    const Json* key = member(k, "key");
    if (!ch || !key || !ch->is_string() || !key->is_string()) continue;
    const auto channel = parse_stt_channel(ch->get<std::string>());
    if (!channel) continue;
    LiveChannelConfig c;
    c.ws_url = s.ws_url;
    c.model = s.model;
    c.key = key->get<std::string>();
    c.vocabulary = s.vocabulary;
    c.channel = *channel;
    c.diarization = *channel == SttChannel::peserta;
    s.channels.push_back(std::move(c));
  }
  return s;
}

Json live_session_request_body(std::string_view meeting_id, std::uint64_t recorded_seconds) {
  Json body = Json::object();
  body["channels"] = Json::array({"mic", "peserta"});
  body["meetingId"] = std::string(meeting_id);
  body["recordedSeconds"] = recorded_seconds;
  return body;
}

}  // namespace talvoro
