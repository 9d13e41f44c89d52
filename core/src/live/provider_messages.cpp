/*
 * Turns the provider's JSON messages into transcript segments and draft records.
 * handle_provider_message gathers final tokens in the open segment kept in SonioxChannelState,
 * shows the rest as an interim segment, and passes both to deliver, which converts times to
 * recording time and drops words repeated after a reconnect. Until then segment times are
 * milliseconds on the current connection. For a new connection, reset_for_connection comes first
 * and the replay's settings after it; flush_transcript_tokens closes what is open without a
 * further message.
 */
#include "core/src/live/provider_messages.h"

#include <algorithm>
#include <array>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kSamplesPerMs = 16;
constexpr std::uint64_t kSilenceMs = 2000;
// Without a final position, the provider is taken to be final this far behind
// what it has processed.
constexpr std::uint64_t kFinalLagMs = 1500;
constexpr std::uint64_t kCoverageStepMs = 5000;
constexpr std::size_t kHighlightMinChars = 16;
constexpr std::size_t kSnippetMaxChars = 80;
// Lower than kSnippetMaxChars so that the ellipsis still fits: 77 + 1 = 78 characters.
constexpr std::size_t kSnippetCutChars = 77;
constexpr std::size_t kSpeakerLabelMaxChars = 25;
constexpr std::uint32_t kNumberedSpeakers = 20;

// Matched as plain substrings of lower-cased text, so entries must be lower case. The first entry
// in list order wins, not the one that comes first in the text.
constexpr std::array<std::string_view, 12> kDecisionPhrases = {
    "disepakati", "kita sepakat", "sepakat untuk", "keputusannya", "keputusan kita", "kita putuskan",
    "diputuskan", "kita kunci",   "mundur ke",     "maju ke",      "finalnya",       "jadi kita pilih"};
constexpr std::array<std::string_view, 12> kActionPhrases = {
    "pegang revisi",    "bisa cek",       "tolong cek",  "tolong kirim",          "nanti saya kirim",
    "saya yang review", "tindak lanjut",  "action item", "perlu direvisi sebelum", "akan saya siapkan",
    "tolong follow up", "deadline"};

// Times come from outside and can be huge; a wrapped sum would look like an early time, so sums
// and products stop at the maximum.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t sat_mul16(std::uint64_t a) { return a > kMax / kSamplesPerMs ? kMax : a * kSamplesPerMs; }

// Tab and newline are left out so that they still separate words as white space. Carriage return
// is dropped, and "a\r\nb" becomes "a b" through its newline.
bool is_dropped_control(UChar32 c) { return (c >= 0 && c <= 8) || (c >= 11 && c <= 31) || (c >= 127 && c <= 159); }
bool is_white(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// Calls `f(code point, begin, end)` for each code point of valid UTF-8 text.
template <class F>
void each_code_point(std::string_view text, F f) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    const int32_t begin = i;
    UChar32 c;
    // U8_NEXT moves i past the code point, which is why the loop has no step of its own.
    U8_NEXT(p, i, len, c);
    f(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
  }
}

// The byte length of `text` without its trailing white space.
std::size_t end_without_white(std::string_view text) {
  // Going forward by code points removes multi-byte white space whole; text of white space alone
  // gives 0.
  std::size_t end = 0;
  each_code_point(text, [&](UChar32 c, std::size_t, std::size_t e) {
    if (!is_white(c)) end = e;
  });
  return end;
}

// Empty text is blank too. The test uses the same two character classes as normalize_whitespace,
// so white space and dropped controls alone do not count as text.
bool is_blank(std::string_view text) {
  bool blank = true;
  each_code_point(text, [&](UChar32 c, std::size_t, std::size_t) { blank = blank && (is_white(c) || is_dropped_control(c)); });
  return blank;
}

// A word as the recent-word store keeps it: letters and digits at both ends,
// lower case; empty when nothing is left.
std::string normalize_word(std::string_view word) {
  // The start values cross, so begin >= end later means that no letter or digit was found. Marks
  // inside a word stay: "Follow-up," becomes "follow-up".
  std::size_t begin = word.size();
  std::size_t end = 0;
  each_code_point(word, [&](UChar32 c, std::size_t b, std::size_t e) {
    if (u_isalnum(c)) {
      begin = std::min(begin, b);
      end = std::max(end, e);
    }
  });
  if (begin >= end) return {};
  return unicode::to_lower(word.substr(begin, end - begin));
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  each_code_point(text, [&](UChar32 c, std::size_t b, std::size_t) {
    if (is_white(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, b - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = b;
    }
  });
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::optional<HighlightCandidate> find_highlight(const std::string& normalized) {
  if (unicode::code_point_count(normalized) < kHighlightMinChars) return std::nullopt;
  const std::string lower = unicode::to_lower(normalized);
  auto search = [&](const auto& phrases, HighlightKind kind) -> std::optional<HighlightCandidate> {
    for (std::string_view phrase : phrases) {
      const auto at = lower.find(phrase);
      // The offset is from the lower-cased copy, whose byte lengths can differ from those of
      // `normalized`; highlight_snippet therefore limits it to the text and moves it to the start
      // of a character.
      if (at != std::string::npos) return HighlightCandidate{kind, highlight_snippet(normalized, at, phrase.size()), true};
    }
    return std::nullopt;
  };
  // Decisions go first, so a sentence with phrases of both kinds is marked as keputusan.
  if (auto h = search(kDecisionPhrases, HighlightKind::keputusan)) return h;
  return search(kActionPhrases, HighlightKind::aksi);
}

// An absent key and null both mean "not given". A wrong type sets `bad`, which is never cleared
// here, so one check after many reads finds any failure.
std::optional<std::uint64_t> optional_u64(const Json& obj, const char* key, bool& bad) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  auto v = json_read::as_u64(*it);
  if (!v) bad = true;
  return v;
}

std::optional<std::string> optional_text(const Json& obj, const char* key, bool& bad) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  auto v = json_read::as_string(*it);
  if (!v) bad = true;
  return v;
}

std::optional<bool> optional_bool(const Json& obj, const char* key, bool& bad) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  auto v = json_read::as_bool(*it);
  if (!v) bad = true;
  return v;
}

// ---- The open segment ------------------------------------------------------

const std::string& segment_id(SonioxChannelState& st) {
  // The id is made on first need and kept until the segment is reset, so interim and final
  // versions share one row. The counter goes on across connections, which keeps ids from
  // repeating.
  if (!st.open_id) {
    ++st.segment_counter;
    st.open_id = std::string(stt_channel_text(st.channel)) + "-" + std::to_string(st.segment_counter);
  }
  return *st.open_id;
}

// The open segment starts again; its speaker stays for the next tokens.
void reset_open_segment(SonioxChannelState& st) {
  st.open_id.reset();
  st.open_text.clear();
  st.open_start.reset();
  st.open_end = 0;
  // Otherwise the next segment's interim text would be held back if it happened to equal the last
  // one.
  st.last_interim_text.clear();
}

std::optional<SttSegment> build_open_segment(SonioxChannelState& st, bool is_endpoint) {
  const std::uint64_t t0 = st.open_start.value_or(0);
  // This version counts as final even while the segment is open; is_endpoint tells whether it is
  // closed.
  return build_segment(segment_id(st), st.channel, st.open_speaker, st.open_text, t0, std::max(st.open_end, t0), true,
                       is_endpoint);
}

std::optional<SttSegment> finalize_segment(SonioxChannelState& st) {
  std::optional<SttSegment> out;
  if (!is_blank(st.open_text)) out = build_open_segment(st, true);
  // Done for blank text as well, so that its start time and white space do not pass to the next
  // segment.
  reset_open_segment(st);
  return out;
}

// ---- After a reconnect: words the provider hears twice ---------------------

// The segment's times go to recording time and its words already transcribed
// before the reconnect are dropped; false when nothing is left to show.
bool dedupe_final_segment(SonioxChannelState& st, SttSegment& seg) {
  // The window is in provider time, so this test must come before t0 is replaced by recording
  // time.
  if (seg.t0 > st.dedupe_window_end) st.dedupe_armed = false;
  const std::uint64_t t0 = st.time_map.to_recording_ms(seg.t0);
  seg.t1 = std::max(t0, st.time_map.to_recording_ms(seg.t1));
  seg.t0 = t0;

  // The words are views into this string, so it has to stay alive and unchanged until the text is
  // rebuilt.
  const std::string original = std::move(seg.text);
  const std::vector<std::string_view> words = split_words(original);
  std::size_t dropped = 0;
  const auto& recent = st.recent_words.words();
  if (st.dedupe_armed && !recent.empty()) {
    std::vector<std::string> fresh;
    fresh.reserve(words.size());
    for (auto w : words) fresh.push_back(normalize_word(w));
    const std::size_t r = recent.size();
    // Looks for the longest end of the recent words that is also the start of this segment. After
    // "kita mulai dari", the segment "mulai dari awal" matches with k = 2 and keeps "awal".
    for (std::size_t k = std::min(r, fresh.size()); k >= 1 && dropped == 0; --k) {
      if (std::equal(recent.end() - static_cast<std::ptrdiff_t>(k), recent.end(), fresh.begin())) dropped = k;
    }
    // Without such an overlap, a segment found whole anywhere in the recent words is a repeat too:
    // after "satu dua tiga empat", "dua tiga" is dropped entirely.
    if (dropped == 0 && !fresh.empty() && fresh.size() <= r &&
        std::search(recent.begin(), recent.end(), fresh.begin(), fresh.end()) != recent.end()) {
      dropped = fresh.size();
    }
  }
  std::string text;
  // Joined from the original words, so those kept retain their case and punctuation; the
  // normalised forms serve only for comparing.
  for (std::size_t i = dropped; i < words.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += words[i];
  }
  seg.text = std::move(text);

  // Only a closed segment changes the stored words. Earlier versions of it come again with more
  // text and could otherwise be taken for repeats of themselves.
  if (seg.final && seg.is_endpoint) {
    if (!seg.text.empty()) {
      st.dedupe_armed = false;
      for (std::size_t i = dropped; i < words.size(); ++i) st.recent_words.push(normalize_word(words[i]));
    } else if (dropped == 0) {
      st.dedupe_armed = false;
    }
  }
  return !seg.text.empty();
}

std::uint64_t coverage_base(const SonioxChannelState& st) {
  // An open segment is not in the draft yet, so progress stops at its start: final up to 9000 with
  // a segment open from 7000 gives 7000.
  return st.open_start ? std::min(st.finalised_position, *st.open_start) : st.finalised_position;
}

void update_transcript_progress(SonioxChannelState& st, ProviderMessageResult& out) {
  const std::uint64_t base = coverage_base(st);
  st.last_coverage_point = base;
  const auto& runs = st.time_map.runs();
  std::vector<TimeRange> ranges;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Each run is cut at the base, at the audio sent and at the next run. With runs {0, 16000} and
    // {32000, 160000}, 64000 samples sent and a base of 3000 ms (48000 samples), the ranges are
    // 1000 to 3000 ms and 10000 to 11000 ms.
    std::uint64_t end = std::min(sat_mul16(base), st.time_map.total_samples());
    if (i + 1 < runs.size()) end = std::min(end, runs[i + 1].offset);
    if (runs[i].offset < end) {
      ranges.push_back({runs[i].position / kSamplesPerMs, sat_add(runs[i].position, end - runs[i].offset) / kSamplesPerMs});
    }
  }
  if (ranges.empty()) return;
  // begin_replay starts from this value on the next connection. The maximum keeps it from moving
  // back while replayed audio is processed again.
  st.finalised_recording_position =
      std::max(st.finalised_recording_position.value_or(0), sat_mul16(ranges.back()[1]));
  out.records.push_back(draft::Cakupan{st.channel, std::move(ranges)});
}

// The interim row shown, closed as it stands: no final words of it follow.
void close_shown_interim(SonioxChannelState& st, ProviderMessageResult& out) {
  if (!st.shown_interim) return;
  SttSegment closed = std::move(*st.shown_interim);
  st.shown_interim.reset();
  // `final` is left as it was, so the row is closed without a draft record.
  closed.is_endpoint = true;
  out.segments.push_back(std::move(closed));
}

void deliver(SonioxChannelState& st, std::vector<SttSegment>& built, ProviderMessageResult& out) {
  for (auto& seg : built) {
    const bool closes = seg.final && seg.is_endpoint;
    if (!dedupe_final_segment(st, seg)) {
      // Its final words were all heard before the reconnect.
      if (closes && st.shown_interim && st.shown_interim->id == seg.id) close_shown_interim(st, out);
      continue;
    }
    // Copied into the record here, before the segment is moved into the output below. Versions
    // that are still open get no record.
    if (closes) out.records.push_back(draft::Segment{seg});
    // A final version takes the row of its interim one; a segment of another
    // id means the one before was left behind, and the interface drops it.
    if (seg.final) {
      st.shown_interim.reset();
    } else {
      st.shown_interim = seg;
    }
    out.segments.push_back(std::move(seg));
  }
}

// The non-final tokens of one message. Unlike the open segment, they are not carried over: each
// message starts from an empty one.
struct Interim {
  std::string text;
  std::optional<std::string> speaker;
  std::optional<std::uint64_t> start;
  std::uint64_t end = 0;
};

}  // namespace

// Missing fields get defaults, but one field of a wrong type or a token without text rejects the
// whole message, so the caller never acts on part of it.
Result<SonioxMessage> parse_soniox_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return fail("pesan penyedia tidak terbaca");
  const Json& obj = *parsed;
  bool bad = false;
  SonioxMessage m;
  if (auto it = obj.find("tokens"); it != obj.end() && !it->is_null()) {
    if (!it->is_array()) return fail("pesan penyedia tidak terbaca");
    for (const auto& t : *it) {
      if (!t.is_object()) return fail("token tidak terbaca");
      SonioxToken tok;
      auto tx = optional_text(t, "text", bad);
      if (!tx) return fail("token tanpa teks");
      tok.text = std::move(*tx);
      tok.is_final = optional_bool(t, "is_final", bad).value_or(false);
      tok.speaker = optional_text(t, "speaker", bad);
      tok.start_ms = optional_u64(t, "start_ms", bad);
      tok.end_ms = optional_u64(t, "end_ms", bad);
      m.tokens.push_back(std::move(tok));
    }
  }
  m.finished = optional_bool(obj, "finished", bad).value_or(false);
  m.final_audio_proc_ms = optional_u64(obj, "final_audio_proc_ms", bad);
  m.total_audio_proc_ms = optional_u64(obj, "total_audio_proc_ms", bad);
  m.error_type = optional_text(obj, "error_type", bad);
  m.error_message = optional_text(obj, "error_message", bad);
  // Kept as raw JSON, so a code of any type but null counts as an error.
  if (auto it = obj.find("error_code"); it != obj.end() && !it->is_null()) m.error_code = *it;
  if (bad) return fail("pesan penyedia tidak terbaca");
  return m;
}

void ProviderTimeMap::add(std::uint64_t position, std::uint64_t samples) {
  // Audio that follows on from the last run extends it. With one run {0, 80000} and 16000 samples
  // sent, position 96000 continues, while 100000 adds the run {16000, 100000}.
  const bool continues =
      !runs_.empty() && sat_add(runs_.back().position, total_ - runs_.back().offset) == position;
  if (!continues) runs_.push_back({total_, position});
  total_ = sat_add(total_, samples);
}

std::uint64_t ProviderTimeMap::to_recording_ms(std::uint64_t provider_ms) const {
  const std::uint64_t sample = sat_mul16(provider_ms);
  // Finds the first run that starts after the sample; the one before it holds the sample. In the
  // run {16000, 100000}, 1500 ms is sample 24000, so position 108000 and 6750 ms. With no run at
  // or before the sample, the time is returned as it came.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), sample,
                             [](std::uint64_t s, const Run& r) { return s < r.offset; });
  if (it == runs_.begin()) return provider_ms;
  const Run& run = *std::prev(it);
  return sat_add(run.position, sample - run.offset) / kSamplesPerMs;
}

void RecentWords::push(std::string word) {
  // Words of punctuation alone normalise to nothing and would only break up a match.
  if (word.empty()) return;
  words_.push_back(std::move(word));
  while (words_.size() > kLimit) words_.pop_front();
}

// The provider's clock starts again at zero, so all that is measured on it goes. recent_words and
// finalised_recording_position stay because the replay needs them, and shown_interim stays because
// its row is still on display.
void SonioxChannelState::reset_for_connection() {
  reset_open_segment(*this);
  open_speaker.reset();
  finalised_position = 0;
  skip_point = 0;
  dedupe_window_end = 0;
  dedupe_armed = false;
  time_map.clear();
  last_coverage_point = 0;
}

std::string normalize_whitespace(std::string_view text) {
  const std::string clean = sanitize_utf8(text);
  std::string out;
  out.reserve(clean.size());
  bool pending_space = false;
  each_code_point(clean, [&](UChar32 c, std::size_t b, std::size_t e) {
    if (is_dropped_control(c)) return;
    if (is_white(c)) {
      // The space is only noted here and written before the next visible character, so none is
      // left at either end and a run of white space becomes one.
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(clean, b, e - b);
  });
  return out;
}

std::string highlight_snippet(std::string_view text, std::size_t match, std::size_t length) {
  auto inside_char = [&](std::size_t i) {
    // True for a UTF-8 continuation byte (10xxxxxx), at which the text must not be cut.
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::size_t i = std::min(match, text.size());
  while (i > 0 && inside_char(i)) --i;
  // The snippet is the clause around the match. A colon can start it but not end it: "Oke,
  // deadline: Jumat. Lanjut" gives "deadline: Jumat".
  const auto before = text.substr(0, i).find_last_of(",.;:?!");
  const std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
  std::size_t j = std::min(sat_add(i, length), static_cast<std::uint64_t>(text.size()));
  while (inside_char(j)) ++j;
  const auto after = text.find_first_of(",.;?!", j);
  const std::size_t end = after == std::string_view::npos ? text.size() : after;
  std::string snippet = unicode::trim(text.substr(begin, end > begin ? end - begin : 0));
  if (snippet.empty()) snippet = std::string(text);
  if (unicode::code_point_count(snippet) <= kSnippetMaxChars) return snippet;
  std::string cut = unicode::truncate_code_points(snippet, kSnippetCutChars);
  // Cutting can leave a space at the end, which would stand before the ellipsis.
  cut.resize(end_without_white(cut));
  return cut + "\u2026";
}

std::string speaker_label(SttChannel channel, const std::optional<std::string>& provider_speaker) {
  if (channel == SttChannel::mic) return "Anda";
  const std::string speaker = provider_speaker ? unicode::trim(*provider_speaker) : std::string();
  if (speaker.empty()) return "Peserta";
  std::string digits;
  for (char c : speaker) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (!digits.empty()) {
    std::uint64_t n = 0;
    bool fits = true;
    for (char c : digits) {
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
      // Tested after each digit, so a long row of digits stops here before the 64-bit value can
      // wrap.
      if (n > std::numeric_limits<std::uint32_t>::max()) {
        fits = false;
        break;
      }
    }
    // Speaker 0 is shown as 1. A number above 20 falls through to the text itself, so "Speaker 27"
    // stays as it is.
    if (fits && n <= kNumberedSpeakers) return "Peserta " + std::to_string(n == 0 ? 1 : n);
  }
  std::string label = normalize_whitespace(speaker);
  if (!label.empty() && unicode::code_point_count(label) < kSpeakerLabelMaxChars) return label;
  return "Peserta";
}

std::optional<SttSegment> build_segment(std::string id, SttChannel channel, const std::optional<std::string>& speaker,
                                        std::string_view text, std::uint64_t t0, std::uint64_t t1, bool final,
                                        bool is_endpoint) {
  std::string normalized = normalize_whitespace(text);
  // Text without a visible character gives no segment, so callers must expect none.
  if (normalized.empty()) return std::nullopt;
  SttSegment s;
  s.id = std::move(id);
  s.channel = channel;
  s.speaker = speaker_label(channel, speaker);
  s.t0 = t0;
  s.t1 = std::max(t0, t1);
  s.final = final;
  s.is_endpoint = is_endpoint;
  // Interim text can still change, so only final text is searched. This has to happen before
  // `normalized` is moved away.
  if (final) s.highlight = find_highlight(normalized);
  s.text = std::move(normalized);
  return s;
}

ProviderMessageResult handle_provider_message(SonioxChannelState& st, std::string_view text) {
  ProviderMessageResult out;
  auto parsed = parse_soniox_message(text);
  if (!parsed || parsed->error_code) {
    // An error or unreadable message ends the connection before any state is touched; what is open
    // can still be flushed.
    out.end = true;
    return out;
  }
  const SonioxMessage& msg = *parsed;

  std::vector<SttSegment> built;
  auto keep = [&](std::optional<SttSegment> s) {
    if (s) built.push_back(std::move(*s));
  };
  bool had_non_final = false;
  bool appended_final = false;
  bool endpoint = false;
  Interim interim;

  for (const SonioxToken& tok : msg.tokens) {
    // Noted before the skip below, because skipped tokens and end markers also show how far the
    // provider has come.
    if (!tok.is_final) had_non_final = true;
    if (tok.is_final && tok.end_ms) st.finalised_position = std::max(st.finalised_position, *tok.end_ms);
    // Audio heard before the reconnect was transcribed then.
    if (st.skip_point != 0 && tok.end_ms && *tok.end_ms <= st.skip_point) continue;
    if (!tok.is_final) {
      interim.text += tok.text;
      if (tok.speaker) interim.speaker = tok.speaker;
      if (!interim.start && tok.start_ms) interim.start = tok.start_ms;
      if (tok.end_ms) interim.end = std::max(interim.end, *tok.end_ms);
      continue;
    }
    // End markers close the segment after the loop and add no text of their own.
    if (tok.text == "<end>" || tok.text == "<fin>") {
      endpoint = true;
      continue;
    }
    const bool speaker_changed = st.channel == SttChannel::peserta && tok.speaker && st.open_speaker &&
                                 *tok.speaker != *st.open_speaker;
    // With open_end at 4000, a token starting at 6000 or later begins a new segment. When nothing
    // is open, open_end is 0 and the blank test below prevents a needless close.
    const bool after_silence = tok.start_ms && *tok.start_ms >= sat_add(st.open_end, kSilenceMs);
    if ((speaker_changed || after_silence) && !is_blank(st.open_text)) keep(finalize_segment(st));
    // Set only after the close above, so the finished segment keeps its own speaker.
    if (tok.speaker) st.open_speaker = tok.speaker;
    if (!st.open_start && tok.start_ms) st.open_start = tok.start_ms;
    if (tok.end_ms) st.open_end = std::max(st.open_end, *tok.end_ms);
    st.open_text += tok.text;
    appended_final = true;
  }

  if ((appended_final || endpoint) && !is_blank(st.open_text)) {
    // Without an end marker this is a growing version under the same id, and the segment stays
    // open for more tokens.
    keep(build_open_segment(st, endpoint));
    if (endpoint) reset_open_segment(st);
  }

  if (is_blank(interim.text)) {
    st.last_interim_text.clear();
  } else {
    // The interim row shows the open final text together with the unsettled tail, since both share
    // one id.
    std::string display = is_blank(st.open_text) ? interim.text : st.open_text + interim.text;
    // A message that only repeats the same text gives no new version.
    if (display != st.last_interim_text) {
      const std::uint64_t t0 = st.open_start ? *st.open_start : interim.start.value_or(0);
      const std::uint64_t t1 = std::max({interim.end, st.open_end, t0});
      const auto& speaker = interim.speaker ? interim.speaker : st.open_speaker;
      keep(build_segment(segment_id(st), st.channel, speaker, display, t0, t1, false, false));
      st.last_interim_text = std::move(display);
    }
  }

  const std::uint64_t total = msg.total_audio_proc_ms.value_or(0);
  // Assumes nothing while tokens are still unsettled. Otherwise a total of 10000 ms counts as
  // final up to 8500, or up to 10000 once finished; a total below 1500 gives 0.
  const std::uint64_t assumed_final = msg.finished ? total : had_non_final ? 0 : (total < kFinalLagMs ? 0 : total - kFinalLagMs);
  st.finalised_position = std::max({st.finalised_position, assumed_final, msg.final_audio_proc_ms.value_or(0)});

  // Closes a segment after two seconds of processed audio without new words, even if no end marker
  // comes: open_end 4000 and total 6000 are enough.
  if (!had_non_final && total >= sat_add(st.open_end, kSilenceMs) && !is_blank(st.open_text)) keep(finalize_segment(st));

  // The provider has said its last word on this connection: what is open is
  // final, so it is closed (and kept in the draft), not dropped.
  if (msg.finished) {
    keep(finalize_segment(st));
    out.end = true;
  }

  // Counted before deliver removes repeats, so a message with nothing new to show still counts as
  // received.
  out.received_segment = !built.empty();
  deliver(st, built, out);
  // Tested after deliver, so each closed segment is followed by a progress record; without one,
  // progress waits until the base has moved 5 s.
  if (!out.records.empty() || coverage_base(st) >= sat_add(st.last_coverage_point, kCoverageStepMs)) {
    update_transcript_progress(st, out);
  }
  return out;
}

ProviderMessageResult flush_transcript_tokens(SonioxChannelState& st) {
  ProviderMessageResult out;
  std::vector<SttSegment> built;
  if (auto s = finalize_segment(st)) built.push_back(std::move(*s));
  deliver(st, built, out);
  // Does nothing if deliver has just replaced the interim row with its final version; otherwise
  // the row is closed as it stands. Progress comes last so that it covers the segment closed
  // above.
  close_shown_interim(st, out);
  update_transcript_progress(st, out);
  return out;
}

OrderedJson stt_segment_to_json(const SttSegment& s) {
  // Built by the draft's own writer, so both forms keep the same fields apart from `kind`.
  OrderedJson j = draft_record_to_json(draft::Segment{s});
  j.erase("kind");
  return j;
}

}  // namespace talvoro
