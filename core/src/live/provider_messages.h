// The speech-to-text provider's text messages on one channel, turned into
// transcript segments. The provider streams tokens (pieces of words with
// times, a final mark and, on the participants' channel, a speaker); the
// channel keeps one open segment that grows from final tokens, shows the
// not-yet-final tail as an interim version of the same segment, and closes it
// at an endpoint marker, a change of speaker or two seconds without speech.
//
// Everything here is pure: the channel task owns one `SonioxChannelState` and
// hands every text frame to `handle_provider_message`.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/json.h"
#include "base/result.h"
#include "core/src/live/draf.h"

namespace talvoro {

struct SonioxToken {
  std::string text;
  bool is_final = false;
  std::optional<std::string> speaker;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
};

struct SonioxMessage {
  std::vector<SonioxToken> tokens;
  bool finished = false;
  std::optional<std::uint64_t> final_audio_proc_ms;
  std::optional<std::uint64_t> total_audio_proc_ms;
  std::optional<std::string> error_type;
  std::optional<Json> error_code;  // any JSON value but null
  std::optional<std::string> error_message;
};

// An object whose known keys have their types (missing or null is the
// default); anything else is an unreadable message.
Result<SonioxMessage> parse_soniox_message(std::string_view text);

// Where each provider sample of one connection sits in the recording: runs of
// (provider sample offset, recording position), both in 16 kHz samples, and
// the number of samples sent so far (replay included). Sums saturate.
class ProviderTimeMap {
 public:
  struct Run {
    std::uint64_t offset = 0;
    std::uint64_t position = 0;
    bool operator==(const Run&) const = default;
  };

  // `samples` more samples sent, the first of them at recording `position`: a
  // block that continues the last run extends it, any other starts a run.
  void add(std::uint64_t position, std::uint64_t samples);
  // Provider milliseconds to recording milliseconds; a time before every run
  // (or any time of an empty map) comes back unchanged.
  std::uint64_t to_recording_ms(std::uint64_t provider_ms) const;

  const std::vector<Run>& runs() const { return runs_; }
  std::uint64_t total_samples() const { return total_; }
  void clear() { *this = ProviderTimeMap{}; }

 private:
  std::vector<Run> runs_;
  std::uint64_t total_ = 0;
};

// The last 24 normalised words of the channel's closed segments.
class RecentWords {
 public:
  static constexpr std::size_t kLimit = 24;
  void push(std::string word);
  bool empty() const { return words_.empty(); }
  const std::deque<std::string>& words() const { return words_; }

 private:
  std::deque<std::string> words_;
};

// One channel's transcript state. The fields marked "per connection" start
// again at each connect (`reset_for_connection`); the rest lives for the
// whole channel task.
struct SonioxChannelState {
  explicit SonioxChannelState(SttChannel c) : channel(c) {}

  SttChannel channel;
  std::uint64_t segment_counter = 0;
  RecentWords recent_words;
  std::optional<std::uint64_t> finalised_recording_position;  // 16 kHz samples
  // The segment whose newest version sent out is interim, as it was sent;
  // when it is closed with no final words it is sent once more, closed but
  // not final, so that its row does not wait for words that never come.
  std::optional<SttSegment> shown_interim;

  // Per connection; times in provider milliseconds.
  std::optional<std::string> open_id;
  std::string open_text;
  std::optional<std::uint64_t> open_start;
  std::uint64_t open_end = 0;
  std::optional<std::string> open_speaker;
  std::string last_interim_text;
  std::uint64_t finalised_position = 0;
  std::uint64_t skip_point = 0;  // 0: none
  std::uint64_t dedupe_window_end = 0;
  bool dedupe_armed = false;
  ProviderTimeMap time_map;
  std::uint64_t last_coverage_point = 0;

  void reset_for_connection();
};

struct ProviderMessageResult {
  std::vector<SttSegment> segments;
  std::vector<DraftRecord> records;
  bool received_segment = false;
  // The message was unreadable, carried a provider error or said `finished`.
  bool end = false;
};

ProviderMessageResult handle_provider_message(SonioxChannelState& state, std::string_view text);
// Closes the open segment (when it holds text) and writes the coverage; the
// result carries no marks. For the end of a connection. An interim version
// that no final one replaced comes back closed and not final, and goes to no
// draft.
ProviderMessageResult flush_transcript_tokens(SonioxChannelState& state);

// Control characters dropped (but tab and line feed), white-space runs made
// one space, none at either end.
std::string normalize_whitespace(std::string_view text);
// The part of `text` around a phrase found at byte `match` with byte length
// `length`: from the punctuation before it to the one after it, at most 80
// characters.
std::string highlight_snippet(std::string_view text, std::size_t match, std::size_t length);
// The segment of an id and its tokens' text; none when the text is blank.
std::optional<SttSegment> build_segment(std::string id, SttChannel channel, const std::optional<std::string>& speaker,
                                        std::string_view text, std::uint64_t t0, std::uint64_t t1, bool final,
                                        bool is_endpoint);
std::string speaker_label(SttChannel channel, const std::optional<std::string>& provider_speaker);

// The payload of "transcript:segment": the segment's keys in order,
// `highlight` left out when there is none.
OrderedJson stt_segment_to_json(const SttSegment& s);

}  // namespace talvoro
