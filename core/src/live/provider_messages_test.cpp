/*
 * Feeds hand-built provider messages to `handle_provider_message` and `flush_transcript_tokens`,
 * and checks the segments and draft records that come back. Each case starts from its own
 * `SonioxChannelState`, which carries the open segment, the id counter and the replay data from
 * one call to the next, so the order of calls within a case matters. Cases that check recording
 * times fill `time_map` before the first message; where it stays empty, provider times come back
 * unchanged. The later tests call the time map and the text helpers directly, without a channel
 * state.
 */
#include "core/src/live/provider_messages.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

// Filled by position in brace lists, so the field order matters. The defaults make `{"<end>"}` a
// complete marker token: final, without times or speaker.
struct Tok {
  std::string text;
  bool final = true;
  std::optional<std::uint64_t> start{};
  std::optional<std::uint64_t> end{};
  std::optional<std::string> speaker{};
};

// Builds one text frame. Absent times and speakers are left out rather than written as null, and
// `tokens` is written last, as an empty array when there are none, so `extra` can't supply its
// own.
std::string message(const std::vector<Tok>& tokens, Json extra = Json::object()) {
  Json list = Json::array();
  for (const auto& t : tokens) {
    Json j{{"text", t.text}, {"is_final", t.final}};
    if (t.start) j["start_ms"] = *t.start;
    if (t.end) j["end_ms"] = *t.end;
    if (t.speaker) j["speaker"] = *t.speaker;
    list.push_back(j);
  }
  extra["tokens"] = list;
  return to_compact(extra);
}

std::vector<std::string> texts(const ProviderMessageResult& r) {
  std::vector<std::string> out;
  for (const auto& s : r.segments) out.push_back(s.text);
  return out;
}

// Keeps the segment records and passes over the coverage records, which share the same list.
std::vector<SttSegment> closed_records(const ProviderMessageResult& r) {
  std::vector<SttSegment> out;
  for (const auto& rec : r.records) {
    if (const auto* s = std::get_if<draft::Segment>(&rec)) out.push_back(s->segment);
  }
  return out;
}

TEST(ProviderMessages, FinalTokensAndEndpointMakeOneClosedSegmentAndTheNextTokenANewId) {
  SonioxChannelState st(SttChannel::mic);
  // Sample 320000 at 16 samples per millisecond is 20000 ms into the recording, so the tokens' 0
  // to 900 ms become 20000 to 20900.
  st.time_map.add(320000, 16000 * 10);
  auto r = handle_provider_message(st, message({{" Halo", true, 0, 400}, {" semua", true, 400, 900}, {"<end>"}}));
  ASSERT_EQ(r.segments.size(), 1u);
  const SttSegment& s = r.segments[0];
  EXPECT_EQ(s.id, "mic-1");
  EXPECT_EQ(s.text, "Halo semua");
  EXPECT_EQ(s.speaker, "Anda");
  EXPECT_TRUE(s.final);
  EXPECT_TRUE(s.is_endpoint);
  EXPECT_EQ(s.t0, 20000u);
  EXPECT_EQ(s.t1, 20900u);
  EXPECT_TRUE(r.received_segment);
  EXPECT_FALSE(r.end);
  // The draft gets the very segment that was sent out, field for field.
  EXPECT_EQ(closed_records(r), std::vector<SttSegment>{s});

  // `<end>` closed mic-1, so this token opens mic-2. That one is still open, which is why no draft
  // record comes with it.
  auto next = handle_provider_message(st, message({{" lagi", true, 1000, 1200}}));
  ASSERT_EQ(next.segments.size(), 1u);
  EXPECT_EQ(next.segments[0].id, "mic-2");
  EXPECT_FALSE(next.segments[0].is_endpoint);
  EXPECT_TRUE(closed_records(next).empty());
}

TEST(ProviderMessages, OneRunTimeMapMovesProviderTimeToRecordingTime) {
  SonioxChannelState st(SttChannel::mic);
  st.time_map.add(320000, 16000 * 5);
  // `<fin>` arrives beside a final token, and still just one segment version comes out.
  auto r = handle_provider_message(st, message({{" oke", true, 1000, 2000}, {"<fin>"}}));
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].t0, 21000u);
  EXPECT_EQ(r.segments[0].t1, 22000u);
}

TEST(ProviderMessages, SpeakerChangeOnPesertaClosesTheSegmentButMicIgnoresSpeakers) {
  SonioxChannelState peserta(SttChannel::peserta);
  (void)handle_provider_message(peserta, message({{" satu", true, 0, 300, "1"}}));
  // One message gives two versions: first peserta-1 again, now closed, then peserta-2, opened by
  // the token of the new speaker.
  auto r = handle_provider_message(peserta, message({{" dua", true, 300, 600, "2"}}));
  ASSERT_EQ(r.segments.size(), 2u);
  EXPECT_EQ(r.segments[0].id, "peserta-1");
  EXPECT_TRUE(r.segments[0].is_endpoint);
  EXPECT_EQ(r.segments[0].speaker, "Peserta 1");
  EXPECT_EQ(r.segments[1].id, "peserta-2");
  EXPECT_EQ(r.segments[1].speaker, "Peserta 2");

  SonioxChannelState mic(SttChannel::mic);
  (void)handle_provider_message(mic, message({{" satu", true, 0, 300, "1"}}));
  // The same two tokens on the microphone channel stay in one segment, because a speaker number
  // there neither splits the text nor changes the label.
  auto m = handle_provider_message(mic, message({{" dua", true, 300, 600, "2"}}));
  ASSERT_EQ(m.segments.size(), 1u);
  EXPECT_EQ(m.segments[0].text, "satu dua");
  EXPECT_EQ(m.segments[0].speaker, "Anda");
}

TEST(ProviderMessages, TwoSecondsAfterTheOpenEndStartAnotherSegment) {
  SonioxChannelState st(SttChannel::peserta);
  (void)handle_provider_message(st, message({{" satu", true, 0, 500, "1"}}));
  // The open segment ends at 500, so a start at 2499 leaves 1999 ms of silence and the word still
  // joins it.
  auto close_gap = handle_provider_message(st, message({{" dua", true, 2499, 2600, "1"}}));
  EXPECT_EQ(texts(close_gap), std::vector<std::string>{"satu dua"});
  // The end has moved to 2600, and 4600 is exactly 2000 ms later. The limit is inclusive: the old
  // segment closes before the new word opens another.
  auto far = handle_provider_message(st, message({{" tiga", true, 4600, 4800, "1"}}));
  EXPECT_EQ(texts(far), (std::vector<std::string>{"satu dua", "tiga"}));
  EXPECT_TRUE(far.segments[0].is_endpoint);
}

TEST(ProviderMessages, ProcessedAudioTwoSecondsPastTheOpenEndClosesIt) {
  SonioxChannelState st(SttChannel::mic);
  (void)handle_provider_message(st, message({{" halo", true, 0, 500}}));
  // No token is needed to close a segment: the provider's progress through the audio is enough.
  // With the end at 500, 2499 is one millisecond short and 2500 closes it.
  auto early = handle_provider_message(st, message({}, Json{{"total_audio_proc_ms", 2499}}));
  EXPECT_TRUE(early.segments.empty());
  auto late = handle_provider_message(st, message({}, Json{{"total_audio_proc_ms", 2500}}));
  ASSERT_EQ(late.segments.size(), 1u);
  EXPECT_TRUE(late.segments[0].is_endpoint);
}

TEST(ProviderMessages, InterimTailIsShownOnceWithTheOpenText) {
  SonioxChannelState st(SttChannel::mic);
  (void)handle_provider_message(st, message({{"jadi", true, 0, 300}}));
  // Kept in a variable so that the identical frame can be sent twice.
  const std::string tail = message({{" oke", false, 300, 600}});
  auto r = handle_provider_message(st, tail);
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].text, "jadi oke");
  EXPECT_EQ(r.segments[0].id, "mic-1");
  EXPECT_FALSE(r.segments[0].final);
  // An interim version ends where its tail ends, at 600, not at the 300 of the last final token.
  EXPECT_EQ(r.segments[0].t1, 600u);
  EXPECT_TRUE(closed_records(r).empty());
  // An unchanged tail produces no new version, so a provider that repeats itself doesn't cause
  // repeated sends.
  EXPECT_TRUE(handle_provider_message(st, tail).segments.empty());
}

TEST(ProviderMessages, ErrorsAndUnreadableMessagesOnlyEndTheConnection) {
  // The first case is readable and its tokens alone would close a segment, but the error makes
  // them count for nothing. The others each break one typing rule: not JSON, not an object, tokens
  // not a list, a token without text, a negative time, and a `finished` that is no boolean.
  const std::string cases[] = {
      message({{" halo", true, 0, 100}, {"<end>"}}, Json{{"error_code", 503}, {"error_message", "sibuk"}}),
      "not json",
      "[1]",
      R"({"tokens":"x"})",
      R"({"tokens":[{"is_final":true}]})",
      R"({"tokens":[{"text":"a","start_ms":-1}]})",
      R"({"finished":"yes"})",
  };
  for (const auto& text : cases) {
    SonioxChannelState st(SttChannel::mic);
    auto r = handle_provider_message(st, text);
    EXPECT_TRUE(r.end) << text;
    EXPECT_TRUE(r.segments.empty()) << text;
    EXPECT_TRUE(r.records.empty()) << text;
    // No id is used up either, so the next segment of the channel would still be number 1.
    EXPECT_EQ(st.segment_counter, 0u) << text;
  }
}

TEST(ProviderMessages, FinishedEndsTheConnectionAndClosesTheOpenSegment) {
  SonioxChannelState st(SttChannel::mic);
  auto r = handle_provider_message(st, message({{" akhir", true, 0, 100}}, Json{{"finished", true}}));
  EXPECT_TRUE(r.end);
  // The final token first yields the open version, then `finished` closes it, so the same words
  // come twice under one id. Only the closed version goes to the draft.
  ASSERT_EQ(texts(r), (std::vector<std::string>{"akhir", "akhir"}));
  EXPECT_FALSE(r.segments[0].is_endpoint);
  EXPECT_TRUE(r.segments[1].is_endpoint);
  EXPECT_EQ(r.segments[0].id, r.segments[1].id);
  EXPECT_EQ(closed_records(r).size(), 1u) << "the last words reach the draft";
  // A flush after `finished` finds nothing left to close, so the words aren't sent a third time.
  EXPECT_TRUE(flush_transcript_tokens(st).segments.empty());
}

TEST(ProviderMessages, FlushClosesTheOpenSegmentAndWritesCoverage) {
  SonioxChannelState st(SttChannel::peserta);
  // The map starts at 16000 samples, which is 1000 ms, so speech from 0 to 800 lies at 1000 to
  // 1800 in the recording.
  st.time_map.add(16000, 16000 * 3);
  (void)handle_provider_message(st, message({{" masih", true, 0, 800, "3"}}));
  auto r = flush_transcript_tokens(st);
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_TRUE(r.segments[0].is_endpoint);
  EXPECT_EQ(r.segments[0].speaker, "Peserta 3");
  // Closing a segment locally doesn't count as having received one from the provider.
  EXPECT_FALSE(r.received_segment);
  ASSERT_EQ(r.records.size(), 2u);
  // The closed segment is the first record and the coverage the second.
  const auto* cov = std::get_if<draft::Cakupan>(&r.records[1]);
  ASSERT_NE(cov, nullptr);
  EXPECT_EQ(cov->channel, SttChannel::peserta);
  EXPECT_EQ(cov->rentang, (std::vector<TimeRange>{{1000, 1800}}));
  // This position is kept in samples rather than milliseconds: 1800 ms times 16 is 28800.
  EXPECT_EQ(st.finalised_recording_position, 1800u * 16);
}

// Words shown only as interim when their connection ends get no final
// version: the channel says so with a closed version that is not final, and
// the draft gets nothing of them.
TEST(ProviderMessages, AnInterimLeftUnfinishedIsClosedUnfinishedAtTheEnd) {
  // Each case is a run of messages that ends with " kita" shown but never made final, so one set
  // of expectations serves them all.
  struct Case {
    const char* name;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"interim only", {message({{" kita", false, 400, 800}})}},
      // A message without tokens empties the interim text, not the row shown.
      {"then a message without tokens", {message({{" kita", false, 400, 800}}), message({}, Json{{"total_audio_proc_ms", 900}})}},
      // The provider's endpoint with nothing final keeps the segment open.
      {"then an endpoint alone", {message({{" kita", false, 400, 800}}), message({{"<end>"}})}},
  };
  for (const auto& c : cases) {
    SonioxChannelState st(SttChannel::peserta);
    st.time_map.add(16000, 16000 * 3);
    for (const auto& m : c.messages) (void)handle_provider_message(st, m);
    auto r = flush_transcript_tokens(st);
    ASSERT_EQ(r.segments.size(), 1u) << c.name;
    const SttSegment& s = r.segments[0];
    EXPECT_EQ(s.id, "peserta-1") << c.name;
    EXPECT_EQ(s.text, "kita") << c.name;
    // 400 and 800 ms move by the map's 1000 ms. The closing version keeps the times of the interim
    // it repeats, even when later messages came in between.
    EXPECT_EQ(s.t0, 1400u) << c.name;
    EXPECT_EQ(s.t1, 1800u) << c.name;
    EXPECT_FALSE(s.final) << c.name;
    EXPECT_TRUE(s.is_endpoint) << c.name;
    EXPECT_TRUE(closed_records(r).empty()) << c.name;
    EXPECT_FALSE(r.received_segment) << c.name;
    EXPECT_TRUE(flush_transcript_tokens(st).segments.empty()) << c.name << ": closed once";
  }

  // Once a final version replaced the interim one, or a later segment took
  // the channel's row, nothing is left unfinished.
  {
    // The final version takes over from the interim one, so the flush closes an ordinary final
    // segment.
    SonioxChannelState st(SttChannel::mic);
    (void)handle_provider_message(st, message({{" kita", false, 400, 800}}));
    (void)handle_provider_message(st, message({{" kita", true, 400, 800}}));
    auto r = flush_transcript_tokens(st);
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_TRUE(r.segments[0].final);
  }
  {
    // The provider changed its mind: " oke" became final in place of " kita", and `<end>` closed
    // it, so the flush has neither an open segment nor a leftover interim.
    SonioxChannelState st(SttChannel::mic);
    (void)handle_provider_message(st, message({{" kita", false, 400, 800}}));
    (void)handle_provider_message(st, message({{" oke", true, 400, 800}, {"<end>"}}));
    EXPECT_TRUE(flush_transcript_tokens(st).segments.empty());
  }
}

TEST(ProviderMessages, AReplayedSegmentDroppedWholeClosesItsInterimRowUnfinished) {
  SonioxChannelState st(SttChannel::mic);
  for (const char* w : {"kita", "lanjut", "ke", "agenda"}) st.recent_words.push(w);
  // Sets by hand the state of a connection that replays audio: words starting before 5000 ms are
  // compared with the recent words.
  st.dedupe_armed = true;
  st.dedupe_window_end = 5000;
  // The final " agenda" repeats the last recent word and is dropped, so the interim version shows
  // "baru" alone.
  auto shown = handle_provider_message(st, message({{" agenda", true, 0, 300}, {" baru", false, 300, 600}}));
  ASSERT_EQ(texts(shown), std::vector<std::string>{"baru"});
  // The provider takes "baru" back: all that is final had been heard before.
  auto r = handle_provider_message(st, message({{"<end>"}}));
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].id, "mic-1");
  EXPECT_FALSE(r.segments[0].final);
  EXPECT_TRUE(r.segments[0].is_endpoint);
  EXPECT_TRUE(closed_records(r).empty());
  EXPECT_TRUE(flush_transcript_tokens(st).segments.empty());
}

TEST(ProviderMessages, SkipPointDropsTokensHeardBeforeTheReconnect) {
  SonioxChannelState st(SttChannel::mic);
  st.skip_point = 1000;
  // The first token ends exactly at the skip point and is dropped, while the one that starts there
  // is kept, so the boundary loses no word and doubles none.
  auto r = handle_provider_message(st, message({{" lama", true, 500, 1000}, {" baru", true, 1000, 1400}, {"<end>"}}));
  EXPECT_EQ(texts(r), std::vector<std::string>{"baru"});
  EXPECT_EQ(st.finalised_position, 1400u);
}

TEST(ProviderMessages, ReplayedWordsAlreadyTranscribedAreDropped) {
  // Gives each block a fresh state, since handling a message can disarm the comparison and add to
  // the recent words.
  auto armed = [] {
    SonioxChannelState st(SttChannel::mic);
    for (const char* w : {"kita", "lanjut", "ke", "agenda"}) st.recent_words.push(w);
    st.dedupe_armed = true;
    st.dedupe_window_end = 5000;
    return st;
  };
  {
    auto st = armed();
    // "Agenda" matches "agenda" despite its capital and is dropped. "berikutnya." is new, which
    // ends the comparison; the segment keeps the full stop while the stored word loses it.
    auto r = handle_provider_message(st, message({{" Agenda", true, 0, 300}, {" berikutnya.", true, 300, 900}, {"<end>"}}));
    EXPECT_EQ(texts(r), std::vector<std::string>{"berikutnya."});
    EXPECT_FALSE(st.dedupe_armed);
    EXPECT_EQ(st.recent_words.words().back(), "berikutnya");
  }
  {
    auto st = armed();
    // All three words match the last three stored, although two of them share a token. Nothing new
    // was heard, so the comparison stays armed for the rest of the replay.
    auto r = handle_provider_message(st, message({{" lanjut ke", true, 0, 300}, {" agenda", true, 300, 600}, {"<end>"}}));
    EXPECT_TRUE(r.segments.empty());
    EXPECT_TRUE(closed_records(r).empty());
    EXPECT_TRUE(st.dedupe_armed);
  }
  {
    // Past the window nothing is dropped.
    auto st = armed();
    // The token starts at 6000, beyond the window's end at 5000, so "agenda" is kept as a word
    // said again.
    auto r = handle_provider_message(st, message({{" agenda lagi", true, 6000, 6500}, {"<end>"}}));
    EXPECT_EQ(texts(r), std::vector<std::string>{"agenda lagi"});
  }
}

TEST(ProviderMessages, IdsCountPerTaskAndAreKeptAcrossConnections) {
  SonioxChannelState st(SttChannel::peserta);
  (void)handle_provider_message(st, message({{" a", true, 0, 100}, {"<end>"}}));
  // The reset leaves the id counter alone. Without that, the second connection would give out
  // peserta-1 again and its words would land on an older segment.
  st.reset_for_connection();
  auto r = handle_provider_message(st, message({{" b", true, 0, 100}, {"<end>"}}));
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].id, "peserta-2");
  SonioxChannelState fresh(SttChannel::peserta);
  EXPECT_EQ(handle_provider_message(fresh, message({{" c", true, 0, 100}})).segments.at(0).id, "peserta-1");
}

TEST(ProviderMessages, CoverageEveryFiveSecondsOfFinalAudio) {
  SonioxChannelState st(SttChannel::mic);
  st.time_map.add(0, 16000 * 20);
  // Coverage needs no tokens, just 5000 ms of final audio since the last coverage point: 4999
  // writes none, 5000 writes the range from 0.
  auto early = handle_provider_message(st, message({}, Json{{"final_audio_proc_ms", 4999}}));
  EXPECT_TRUE(early.records.empty());
  auto r = handle_provider_message(st, message({}, Json{{"final_audio_proc_ms", 5000}}));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(std::get<draft::Cakupan>(r.records[0]).rentang, (std::vector<TimeRange>{{0, 5000}}));
}

TEST(ProviderTimeMap, RunsContinueOrStartAgainAndSaturate) {
  ProviderTimeMap m;
  EXPECT_EQ(m.to_recording_ms(1234), 1234u);
  // 1600 samples are 100 ms. The second block starts at 16000 + 1600 = 17600 and so extends the
  // first run.
  m.add(16000, 1600);
  m.add(17600, 1600);  // continues
  m.add(40000, 1600);  // a gap: a new run at provider sample 3200
  EXPECT_EQ(m.runs(), (std::vector<ProviderTimeMap::Run>{{0, 16000}, {3200, 40000}}));
  EXPECT_EQ(m.total_samples(), 4800u);
  EXPECT_EQ(m.to_recording_ms(0), 1000u);
  EXPECT_EQ(m.to_recording_ms(100), 1100u);
  // 200 ms is provider sample 3200, the first of the second run: 40000 / 16 = 2500. At 100 ms,
  // sample 1600 still belongs to the first run: 17600 / 16 = 1100.
  EXPECT_EQ(m.to_recording_ms(200), 2500u);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Both the conversion to samples and the sum stop at the largest value instead of wrapping round
  // to a small time.
  EXPECT_EQ(m.to_recording_ms(max), max / 16);
  ProviderTimeMap far;
  far.add(max - 10, 1600);
  // 1000 ms is sample 16000, past the 1600 sent, yet the last run still applies; its position plus
  // 16000 would overflow and is held at the maximum.
  EXPECT_EQ(far.to_recording_ms(1000), max / 16);
}

TEST(SegmentText, SpeakerLabels) {
  // A blank speaker gets the bare label and "0" counts as 1. Numbers up to 20 get the prefix, with
  // or without an S, while 21 and above stay as given. A name is kept with its spaces tidied,
  // unless it is too long.
  const struct {
    std::optional<std::string> speaker;
    std::string label;
  } cases[] = {
      {std::nullopt, "Peserta"}, {" ", "Peserta"},       {"0", "Peserta 1"},  {"2", "Peserta 2"},
      {"S20", "Peserta 20"},    {"21", "21"},            {"99999999999", "99999999999"},
      {"Budi  Santoso", "Budi Santoso"}, {"nama yang panjang sekali ya", "Peserta"},
  };
  for (const auto& c : cases) EXPECT_EQ(speaker_label(SttChannel::peserta, c.speaker), c.label) << c.speaker.value_or("-");
  EXPECT_EQ(speaker_label(SttChannel::mic, std::string("3")), "Anda");
}

TEST(SegmentText, HighlightsNeedSixteenCharactersAndTryDecisionsFirst) {
  // The first text has 15 characters and gets nothing; two more letters and a space bring the
  // second to 17. In the third, the decision wins although the deadline comes earlier, and its
  // phrase runs from the semicolon to the full stop.
  const struct {
    std::string text;
    std::optional<HighlightKind> kind;
    std::string phrase;
  } cases[] = {
      {"deadline jumat.", std::nullopt, ""},
      {"deadline jumat ya", HighlightKind::aksi, "deadline jumat ya"},
      {"Soal desain, deadline hari Jumat; itu disepakati tadi.", HighlightKind::keputusan, "itu disepakati tadi"},
      {"Oke: kita sepakat untuk rilis", HighlightKind::keputusan, "kita sepakat untuk rilis"},
      {"Halo semua, apa kabar hari ini", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto s = build_segment("mic-1", SttChannel::mic, std::nullopt, c.text, 0, 0, true, true);
    ASSERT_TRUE(s) << c.text;
    ASSERT_EQ(s->highlight.has_value(), c.kind.has_value()) << c.text;
    if (c.kind) {
      EXPECT_EQ(s->highlight->kind, *c.kind) << c.text;
      EXPECT_EQ(s->highlight->phrase, c.phrase) << c.text;
      EXPECT_TRUE(s->highlight->kandidat);
    }
  }
  // The same words that gave a highlight above give none while they are interim, since they may
  // still change.
  auto interim = build_segment("mic-1", SttChannel::mic, std::nullopt, "deadline jumat ya", 0, 0, false, false);
  EXPECT_FALSE(interim->highlight);
}

TEST(SegmentText, LongSnippetsAreCutTo77CharactersAndAnEllipsis) {
  const std::string text = "tolong cek " + std::string(100, 'a');
  const std::string snippet = highlight_snippet(text, 0, 10);
  EXPECT_EQ(snippet, text.substr(0, 77) + "\u2026");
  // The text has 93 characters, and cutting at 77 would leave a space at the end. That space is
  // trimmed, so the ellipsis follows the 76 letters directly.
  const std::string spaced = std::string(76, 'b') + "  tolong cek lagi";
  EXPECT_EQ(highlight_snippet(spaced, 78, 10), std::string(76, 'b') + "\u2026");
  // A match position beyond the text is tolerated and yields the last part. When only punctuation
  // surrounds the match, as in the next check, the whole text comes back.
  EXPECT_EQ(highlight_snippet("a, b", 100, 5), "b");
  EXPECT_EQ(highlight_snippet(",,,", 1, 0), ",,,");
}

TEST(SegmentText, WhitespaceAndControlCharacters) {
  EXPECT_EQ(normalize_whitespace("  a\t\tb\nc\u00a0\u2003d \x01\x7f e "), "a b c d e");
  // U+0085 is white space as well as a control character. It is treated as a control and dropped,
  // so the letters join without a space.
  EXPECT_EQ(normalize_whitespace("x\u0085y"), "xy");
  EXPECT_EQ(normalize_whitespace(" \t "), "");
  EXPECT_FALSE(build_segment("mic-1", SttChannel::mic, std::nullopt, " \n", 0, 0, true, true));
  // An end before the start is raised to it: 10 becomes 50, so a segment can't have a negative
  // length.
  EXPECT_EQ(build_segment("mic-1", SttChannel::mic, std::nullopt, "a", 50, 10, true, true)->t1, 50u);
}

TEST(SegmentText, SegmentJsonLeavesOutAnAbsentHighlight) {
  SttSegment s{"mic-1", SttChannel::mic, "Anda", "halo", 1, 2, true, false, std::nullopt};
  // Compared as exact text, so the order of the keys is checked along with their values.
  EXPECT_EQ(to_compact(stt_segment_to_json(s)),
            R"({"id":"mic-1","channel":"mic","speaker":"Anda","text":"halo","t0":1,"t1":2,"final":true,"is_endpoint":false})");
  s.highlight = HighlightCandidate{HighlightKind::aksi, "tolong cek", true};
  EXPECT_NE(to_compact(stt_segment_to_json(s)).find(R"("highlight":{"kind":"aksi","phrase":"tolong cek","kandidat":true})"),
            std::string::npos);
}

}  // namespace
}  // namespace talvoro
