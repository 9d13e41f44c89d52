/*
 * Checks how the backend's reply that opens a live session becomes settings, which stream
 * addresses pass, and how the request body is spelled. Replies go in as JSON text or values, and
 * each field is expected to fall back by itself when it is absent or breaks its rule. The address
 * is the exception: a refused one also keeps the keys from being read, so no channel comes out.
 * The tests share no state, and each builds its own reply.
 */
#include "core/src/live/live_session.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

Json reply(std::string_view text) { return Json::parse(text); }

TEST(ParseLiveSession, AnEmptyReplyHasTheDefaultsAndNoSession) {
  // A reply that is not an object (a list, a text, null) must give the same result as an empty
  // object, without throwing.
  for (const Json& r : {Json::object(), Json::array(), Json("x"), Json(nullptr)}) {
    const LiveSession s = parse_live_session(r);
    EXPECT_EQ(s.session_id, std::nullopt);
    EXPECT_EQ(s.provider, std::nullopt);
    EXPECT_EQ(s.ws_url, kDefaultLiveWsUrl);
    EXPECT_TRUE(s.ws_url_accepted);
    EXPECT_EQ(s.model, "stt-rt-v6");
    EXPECT_EQ(s.max_session_seconds, std::nullopt);
    EXPECT_EQ(s.keys_issued, 1u);
    EXPECT_EQ(s.max_keys_per_session, 20u);
    EXPECT_TRUE(s.vocabulary.empty());
    EXPECT_TRUE(s.channels.empty());
  }
  EXPECT_TRUE(live_ws_url_is_allowed(kDefaultLiveWsUrl)) << "the built-in address passes its own check";
}

TEST(ParseLiveSession, EachAcceptedKeyBecomesAChannelConfigInReplyOrder) {
  // Six key entries go in and two come out. "both" is not accepted as a channel here, one entry
  // has no key, one has a number as its key, and the last is a bare text instead of an object. A
  // bad entry is skipped without affecting its neighbours.
  const LiveSession s = parse_live_session(reply(R"({
    "sessionId": "ls-1", "provider": "soniox", "wsUrl": "wss://eu.stt-rt.soniox.com/transcribe-websocket",
    "model": "stt-rt-v7", "maxSessionSeconds": 1800, "keysIssued": 2, "maxKeysPerSession": 6,
    "vocabulary": ["Talvoro", "notulen"], "quotaMultiplier": 1.5,
    "keys": [{"channel": "peserta", "key": "kp"}, {"channel": "mic", "key": "km"},
             {"channel": "both", "key": "x"}, {"channel": "mic"}, {"channel": "mic", "key": 5}, "mic"]})"));
  EXPECT_EQ(s.session_id, std::optional<std::string>("ls-1"));
  EXPECT_EQ(s.provider, std::optional<std::string>("soniox"));
  EXPECT_EQ(s.max_session_seconds, std::optional<std::uint64_t>(1800));
  EXPECT_EQ(s.keys_issued, 2u);
  EXPECT_EQ(s.max_keys_per_session, 6u);
  EXPECT_EQ(s.quota_multiplier, std::optional<double>(1.5));
  ASSERT_EQ(s.channels.size(), 2u);
  // The comparison covers the whole struct. The language hints and the sample rate are not in the
  // reply, while the address, model and vocabulary are copied from the session into the channel.
  const LiveChannelConfig want_peserta{.ws_url = "wss://eu.stt-rt.soniox.com/transcribe-websocket",
                                       .model = "stt-rt-v7",
                                       .key = "kp",
                                       .language_hints = {"id", "en"},
                                       .vocabulary = {"Talvoro", "notulen"},
                                       .sample_rate = 16000,
                                       .channel = SttChannel::peserta,
                                       .diarization = true};
  EXPECT_EQ(s.channels[0], want_peserta);
  EXPECT_EQ(s.channels[1].channel, SttChannel::mic);
  EXPECT_EQ(s.channels[1].key, "km");
  EXPECT_FALSE(s.channels[1].diarization) << "the user's own microphone has one speaker";
}

TEST(ParseLiveSession, NumbersOutsideTheirRulesFallBackToTheDefaults) {
  struct Case {
    const char* json;
    std::uint32_t keys_issued;
    std::uint32_t max_keys;
    std::optional<std::uint64_t> budget;
  };
  // Zero is treated per field: keysIssued and maxSessionSeconds keep it, while maxKeysPerSession
  // falls back to 20. 60.0 is refused because it is written as a fraction, even though its value
  // is whole. 99999999999 does not fit 32 bits and is held at 4294967295 instead of falling back.
  const Case cases[] = {
      {R"({"keysIssued": -1, "maxKeysPerSession": 0, "maxSessionSeconds": -5})", 1, 20, std::nullopt},
      {R"({"keysIssued": 1.5, "maxKeysPerSession": "4", "maxSessionSeconds": 60.0})", 1, 20, std::nullopt},
      {R"({"keysIssued": 0, "maxKeysPerSession": 1, "maxSessionSeconds": 0})", 0, 1, 0},
      {R"({"keysIssued": 99999999999, "maxKeysPerSession": 99999999999})", 4294967295u, 4294967295u, std::nullopt},
  };
  for (const auto& c : cases) {
    const LiveSession s = parse_live_session(reply(c.json));
    EXPECT_EQ(s.keys_issued, c.keys_issued) << c.json;
    EXPECT_EQ(s.max_keys_per_session, c.max_keys) << c.json;
    EXPECT_EQ(s.max_session_seconds, c.budget) << c.json;
  }
}

TEST(ParseLiveSession, ARefusedAddressReadsNoKeysAndAnUnreadableVocabularyIsEmpty) {
  // The address fails because its scheme is ws, not wss. A single number in the vocabulary
  // discards the whole list, including the valid "a".
  const LiveSession s = parse_live_session(reply(
      R"({"sessionId": "ls-2", "wsUrl": "ws://stt-rt.soniox.com/x", "vocabulary": ["a", 1],
          "keys": [{"channel": "mic", "key": "km"}]})"));
  EXPECT_FALSE(s.ws_url_accepted);
  EXPECT_TRUE(s.channels.empty());
  EXPECT_TRUE(s.vocabulary.empty());
  EXPECT_EQ(s.session_id, std::optional<std::string>("ls-2")) << "kept so that the session can be closed";

  const LiveSession t = parse_live_session(reply(R"({"wsUrl": 7, "model": false, "keys": [{"channel": "mic", "key": "k"}]})"));
  EXPECT_TRUE(t.ws_url_accepted) << "an address that is not a text means the built-in one";
  ASSERT_EQ(t.channels.size(), 1u);
  EXPECT_EQ(t.channels[0].ws_url, kDefaultLiveWsUrl);
  EXPECT_EQ(t.channels[0].model, "stt-rt-v6");
}

TEST(LiveWsUrl, OnlyCleanWssAddressesOfTheProvidersPass) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The host may differ in case and end in a dot, but the scheme must be lower-case. A provider's
  // domain matches only as a whole or after a dot, so "evilsoniox.com" fails although it ends in
  // "soniox.com". The last row ends in the UTF-8 bytes of a no-break space, so the path is checked
  // as well as the host.
  const Case cases[] = {
      {"wss://stt-rt.soniox.com/transcribe-websocket", true},
      {"wss://soniox.com", true},
      {"wss://STT.Soniox.COM./x", true},
      {"wss://eu.speechmatics.com:443/v2", true},
      {"ws://stt-rt.soniox.com/x", false},
      {"WSS://stt-rt.soniox.com/x", false},
      {"wss://user@stt-rt.soniox.com/x", false},
      {"wss://stt-rt.soniox.com /x", false},
      {"wss://stt-rt.soniox.com\\x", false},
      {"wss://evilsoniox.com/x", false},
      {"wss://soniox.com.evil.net/x", false},
      {"wss://soniox.invalid/x", false},
      {"wss://", false},
      {"  ", false},
      {"wss://stt-rt.soniox.com/\xc2\xa0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(live_ws_url_is_allowed(c.url), c.allowed) << c.url;
}

TEST(LiveSessionRequest, TheBodyKeysComeInByteOrder) {
  // Only the meeting id and the seconds are passed in; the body names both channels regardless.
  EXPECT_EQ(to_compact(live_session_request_body("m-1", 75)),
            R"({"channels":["mic","peserta"],"meetingId":"m-1","recordedSeconds":75})");
}

}  // namespace
}  // namespace talvoro
