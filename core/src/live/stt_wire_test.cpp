/*
 * Checks the text side of the speech-to-text channel with plain calls, with no socket, clock or
 * file. Strings or parsed JSON go in, and the tests compare the checked address, the exact bytes
 * of a message or the fields read from a key reply. The message tests compare whole strings, so a
 * change in key order or spacing fails them too. The counter test runs on one thread and checks
 * arithmetic, not interleaving.
 */
#include "core/src/live/stt_wire.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

TEST(ProviderAddress, AllowListAndHostCharacters) {
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {"wss://stt-rt.soniox.com/transcribe-websocket", true},
      {"wss://soniox.com", true},
      {"wss://STT-RT.Soniox.COM./x", true},
      {"wss://eu.rt.speechmatics.com:8443/v2", true},
      {"wss://evilsoniox.com/", false},
      {"wss://soniox.com.evil.example/", false},
      {"ws://stt-rt.soniox.com/", false},
      {"WSS://stt-rt.soniox.com/", false},
      {"wss://user@stt-rt.soniox.com/", false},
      {"wss://stt-rt.soniox.com /x", false},
      {"wss://stt-rt.soniox.com/a\u00a0b", false},
      {"wss://stt-rt.soniox.com/\x01", false},
      {"wss://stt-rt.soniox.com\\@evil/", false},
      {"wss://soniox.invalid/", false},
      {"wss://invalid", false},
      {"wss:///path", false},
      {"  ", false},
      {"wss:/", false},
      // Hosts a URL parser could read as another host.
      {"wss://evil%2esoniox.com/", false},
      {"wss://ev\u0131l.soniox.com/", false},
      {"wss://[::1].soniox.com/", false},
      {"wss://stt-rt.soniox.com:99999/", false},
      {"wss://stt-rt.soniox.com:44x/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(live_ws_url_is_allowed(c.url), c.allowed) << c.url;
}

TEST(ProviderAddress, ConnectsToExactlyTheCheckedHost) {
  // The host is lowered and loses its trailing dot, the missing port becomes 443, the query stays
  // and the fragment is cut.
  EXPECT_EQ(parse_provider_address("wss://STT-RT.soniox.com./transcribe?x=1#frag"),
            (ProviderAddress{"stt-rt.soniox.com", 443, "/transcribe?x=1"}));
  // A query without a path gets "/" in front, because a request target has to start with one.
  EXPECT_EQ(parse_provider_address("wss://soniox.com:8443?q"), (ProviderAddress{"soniox.com", 8443, "/?q"}));
  EXPECT_EQ(parse_provider_address("wss://soniox.com"), (ProviderAddress{"soniox.com", 443, "/"}));
}

TEST(ProviderAddress, LoopbackOnlyInTheTestBuild) {
  // This executable is the test build, which trusts its own authority.
  EXPECT_TRUE(live_ws_url_is_allowed("wss://localhost:4443/ws"));
  EXPECT_TRUE(live_ws_url_is_allowed("wss://127.0.0.1:4443/ws"));
  EXPECT_FALSE(live_ws_url_is_allowed("wss://127.0.0.2/ws"));
}

TEST(LiveKeys, UsableKeysAreVisibleAscii) {
  EXPECT_TRUE(is_usable_live_key("tmp_AbC-123.xyz/+="));
  // CR LF inside a key would end the header line and start another. The NUL case passes its
  // length, 3, since a plain literal would stop after "a".
  for (const std::string& bad : std::vector<std::string>{"", "a b", "a\r\nX-Other: 1", "kunci\u00e9", std::string("a\0b", 3), "a\tb"}) {
    EXPECT_FALSE(is_usable_live_key(bad)) << bad;
  }
}

TEST(LiveKeys, ConfigMessageBytes) {
  SttStreamConfig c;
  c.diarization = true;
  // An empty model and empty hints go out as "stt-rt-v6" and ["id","en"]; an empty vocabulary
  // leaves "context" out altogether.
  EXPECT_EQ(stt_config_message(c),
            R"({"audio_format":"pcm_s16le","enable_endpoint_detection":true,"enable_speaker_diarization":true,)"
            R"("language_hints":["id","en"],"model":"stt-rt-v6","num_channels":1,"sample_rate":16000})");
  c.model = "stt-rt-v7";
  c.language_hints = {"en"};
  c.vocabulary = {"Talvoro", "notulen"};
  c.diarization = false;
  EXPECT_EQ(stt_config_message(c),
            R"({"audio_format":"pcm_s16le","context":{"terms":["Talvoro","notulen"]},"enable_endpoint_detection":true,)"
            R"("enable_speaker_diarization":false,"language_hints":["en"],"model":"stt-rt-v7","num_channels":1,)"
            R"("sample_rate":16000})");
}

TEST(LiveKeys, RequestPathAndBody) {
  EXPECT_EQ(live_keys_path("abc"), "/api/desktop/v1/live/sessions/abc/keys");
  // The dots are escaped as well as the slashes, since a bare ".." segment could be resolved away
  // as a path step.
  EXPECT_EQ(live_keys_path("../../meetings"), "/api/desktop/v1/live/sessions/%2E%2E%2F%2E%2E%2Fmeetings/keys")
      << "the server's id stays one segment";
  EXPECT_EQ(to_compact(live_keys_body(SttChannel::peserta)), R"({"channels":["peserta"]})");
}

TEST(LiveKeys, KeyReplies) {
  // Elements that are no object or belong to another channel are skipped, and the first match wins
  // over a later one. A count of -1 reads as none, while 99999999999 is capped to 4294967295.
  const struct {
    std::string reply;
    bool is_object;
    std::optional<std::uint32_t> issued;
    std::optional<std::string> key;
    std::optional<std::string> ws_url;
  } cases[] = {
      {R"({"keysIssued":3,"wsUrl":"wss://a.soniox.com/x","model":"m","keys":[{"channel":"peserta","key":"k1"}]})", true,
       3, "k1", "wss://a.soniox.com/x"},
      {R"({"keys":[1,{"channel":"mic","key":"km"},{"channel":"peserta","key":"kp"}]})", true, std::nullopt, "kp",
       std::nullopt},
      {R"({"keysIssued":-1,"keys":[{"channel":"peserta","key":5}]})", true, std::nullopt, std::nullopt, std::nullopt},
      {R"({"keysIssued":99999999999,"keys":[{"channel":"peserta","key":"a b"}]})", true, 4294967295u, std::nullopt,
       std::nullopt},
      {R"({"keys":[{"channel":"peserta","key":"first"},{"channel":"peserta","key":"second"}]})", true, std::nullopt,
       "first", std::nullopt},
      {R"({"keys":{"channel":"peserta","key":"k"},"wsUrl":7})", true, std::nullopt, std::nullopt, std::nullopt},
      {R"("text")", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = read_live_key_reply(parse_json(c.reply).value(), SttChannel::peserta);
    EXPECT_EQ(r.is_object, c.is_object) << c.reply;
    EXPECT_EQ(r.keys_issued, c.issued) << c.reply;
    EXPECT_EQ(r.key, c.key) << c.reply;
    EXPECT_EQ(r.ws_url, c.ws_url) << c.reply;
  }
}

TEST(LiveKeys, SharedCountNeverGoesDown) {
  std::atomic<std::uint32_t> n{9};
  raise_keys_issued(n, 7);
  EXPECT_EQ(n.load(), 9u);
  raise_keys_issued(n, 12);
  EXPECT_EQ(n.load(), 12u);
  raise_keys_issued(n, std::nullopt);
  EXPECT_EQ(n.load(), 13u);
  // At the 32-bit maximum adding one has to stay there; wrapping to 0 would lower the count.
  n = 4294967295u;
  raise_keys_issued(n, std::nullopt);
  EXPECT_EQ(n.load(), 4294967295u);
}

}  // namespace
}  // namespace talvoro
