/*
 * Turns the outside data of a live speech-to-text session into checked values and builds the
 * messages that go out. A provider URL must pass `parse_provider_address` to yield a host, port
 * and request target. `live_keys_path` and `live_keys_body` form the key request,
 * `read_live_key_reply` picks one channel's key from the answer, and `stt_config_message`
 * describes the audio stream. The functions keep no state of their own; `raise_keys_issued`
 * updates a counter that the caller owns and may share between threads.
 */
#include "core/src/live/stt_wire.h"

#include <algorithm>
#include <array>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "build_config.h"
#include "core/src/account/web_url.h"
#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

// The speech-to-text provider's domain and one further speech service's.
constexpr std::array<std::string_view, 2> kProviderDomains = {"soniox.com", "speechmatics.com"};
// Where the test build's stand-in provider listens.
constexpr std::array<std::string_view, 2> kTestHosts = {"localhost", "127.0.0.1"};

// `U8_NEXT` gives a negative code point for malformed UTF-8, which falls under the first test and
// counts as a control. Unicode spaces such as U+00A0 are caught too, not just the ASCII ones.
bool has_control_or_space(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 32 || (c >= 127 && c <= 159) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
  }
  return false;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Expects a lower-case host without a trailing dot. A subdomain needs at least one character and a
// dot before the domain, so "eu." in front of it passes while "my" joined straight to it does not.
bool host_is_allowed(std::string_view host) {
  for (auto domain : kProviderDomains) {
    if (host == domain) return true;
    if (host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  // The local hosts count only in a build that names a test CA file.
  if (!build::kTestCaFile.empty()) {
    return std::find(kTestHosts.begin(), kTestHosts.end(), host) != kTestHosts.end();
  }
  return false;
}

// No text, from a missing port or a bare colon, means the wss default of 443. The limit of five
// digits keeps the sum at 99999 or less, so it can't overflow before the range check.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return 443;
  if (text.size() > 5) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n == 0 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

std::optional<ProviderAddress> parse_provider_address(std::string_view url) {
  if (!is_valid_utf8(url) || unicode::trim(url).empty() || has_control_or_space(url)) return std::nullopt;
  // Some URL parsers read a backslash as a slash and would find another host in the same text, so
  // it is refused outright. The scheme must be in lower case.
  if (url.find('\\') != std::string_view::npos || url.size() < 6 || !url.starts_with("wss://")) return std::nullopt;
  const std::string_view rest = url.substr(6);
  // The authority ends at the first of these marks, so an "@" or a colon later in the path or
  // query has no effect on the host.
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  const auto colon = authority.find(':');
  // Trailing dots are removed before the host is compared, so the fully qualified spelling is
  // treated like the plain one.
  std::string host(authority.substr(0, colon));
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (!std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (host.empty() || host == "invalid" || host.ends_with(".invalid") || !host_is_allowed(host)) return std::nullopt;
  // Everything after the first colon must be the port: "1:2" fails on its second colon.
  auto port = parse_port(colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1));
  if (!port) return std::nullopt;

  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // A fragment is never part of a request, so it is cut off. The target then gets a leading slash
  // if it lacks one: "?a=1" becomes "/?a=1", and nothing becomes "/".
  target = target.substr(0, target.find('#'));
  ProviderAddress a;
  a.host = std::move(host);
  a.port = *port;
  a.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return a;
}

// Accepts visible ASCII alone, so a key can't bring a space, line break or non-ASCII byte into a
// message.
bool is_usable_live_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string stt_config_message(const SttStreamConfig& c) {
  Json j = Json::object();
  j["model"] = c.model.empty() ? std::string(kDefaultLiveModel) : c.model;
  j["audio_format"] = "pcm_s16le";
  j["sample_rate"] = c.sample_rate;
  j["num_channels"] = 1;
  j["language_hints"] = c.language_hints.empty() ? std::vector<std::string>{"id", "en"} : c.language_hints;
  j["enable_endpoint_detection"] = true;
  j["enable_speaker_diarization"] = c.diarization;
  if (!c.vocabulary.empty()) j["context"] = Json{{"terms", c.vocabulary}};
  return to_compact(j);
}

std::string live_keys_path(std::string_view live_session_id) {
  return "/api/desktop/v1/live/sessions/" + path_segment_encode(live_session_id) + "/keys";
}

Json live_keys_body(SttChannel channel) {
  return Json{{"channels", Json::array({std::string(stt_channel_text(channel))})}};
}

// Fields are read independently: a missing or mistyped one stays unset and the rest is still
// returned. `is_object` tells a reply that was no object from one that merely lacked its fields.
LiveKeyReply read_live_key_reply(const Json& reply, SttChannel channel) {
  LiveKeyReply r;
  if (!reply.is_object()) return r;
  r.is_object = true;
  if (auto it = reply.find("keysIssued"); it != reply.end()) {
    if (auto n = json_read::as_u64(*it)) {
      // Larger counts are held at the 32-bit maximum, since a plain cast would wrap them to a
      // small number.
      r.keys_issued = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  if (auto it = reply.find("wsUrl"); it != reply.end()) r.ws_url = json_read::as_string(*it);
  if (auto it = reply.find("model"); it != reply.end()) r.model = json_read::as_string(*it);
  auto keys = reply.find("keys");
  if (keys == reply.end() || !keys->is_array()) return r;
  const std::string_view wanted = stt_channel_text(channel);
  for (const auto& k : *keys) {
    if (!k.is_object()) continue;
    auto ch = k.find("channel");
    if (ch == k.end() || !ch->is_string() || ch->get_ref<const std::string&>() != wanted) continue;
    auto key = k.find("key");
    if (key != k.end() && key->is_string() && is_usable_live_key(key->get_ref<const std::string&>())) {
      r.key = key->get<std::string>();
    }
    // The first entry for the channel decides, even when its key is unusable; later entries for
    // the same channel aren't tried.
    break;
  }
  return r;
}

// Moves the counter up, never down: at 5, a report of 3 leaves 5, a report of 7 gives 7, and no
// report gives 6, stopping at the maximum. A failed exchange reloads `cur`, so each retry tests
// the newest value and a higher one set by another thread survives.
void raise_keys_issued(std::atomic<std::uint32_t>& counter, std::optional<std::uint32_t> reported) {
  std::uint32_t cur = counter.load();
  if (!reported) {
    while (cur < std::numeric_limits<std::uint32_t>::max() && !counter.compare_exchange_weak(cur, cur + 1)) {
    }
    return;
  }
  while (cur < *reported && !counter.compare_exchange_weak(cur, *reported)) {
  }
}

}  // namespace talvoro
