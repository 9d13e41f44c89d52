// The draft transcript of a recording: "{id}.jsonl" beside its audio, one
// compact JSON record per line, only ever appended to. The upload reads it
// back and sends it folded into {coverage, segments, windows}.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/base/file_system.h"
#include "core/src/base/json.h"
#include "base/result.h"
#include "core/src/live/live_state.h"

namespace talvoro {

enum class SttChannel : std::uint8_t { mic = 0, peserta = 1 };
std::string_view stt_channel_text(SttChannel c);
std::optional<SttChannel> parse_stt_channel(std::string_view text);

enum class HighlightKind : std::uint8_t { keputusan = 0, aksi = 1 };

struct HighlightCandidate {
  HighlightKind kind = HighlightKind::keputusan;
  std::string phrase;
  bool kandidat = true;
  bool operator==(const HighlightCandidate&) const = default;
};

struct SttSegment {
  std::string id;
  SttChannel channel = SttChannel::mic;
  std::string speaker;
  std::string text;
  std::uint64_t t0 = 0;
  std::uint64_t t1 = 0;
  bool final = false;
  bool is_endpoint = false;
  std::optional<HighlightCandidate> highlight;  // the key is left out when absent
  bool operator==(const SttSegment&) const = default;
};

// [start, end] in milliseconds of recording time.
using TimeRange = std::array<std::uint64_t, 2>;

namespace draft {
struct Segment {
  SttSegment segment;
  bool operator==(const Segment&) const = default;
};
struct Moment {
  LiveMoment moment;
  bool operator==(const Moment&) const = default;
};
// A channel's WebSocket (re)connected.
struct Sambungan {
  SttChannel channel = SttChannel::mic;
  bool operator==(const Sambungan&) const = default;
};
// The ranges the provider has processed on the channel's current connection.
struct Cakupan {
  SttChannel channel = SttChannel::mic;
  std::vector<TimeRange> rentang;
  bool operator==(const Cakupan&) const = default;
};
struct LiveNyala {
  std::uint64_t ms = 0;
  bool operator==(const LiveNyala&) const = default;
};
struct LiveMati {
  std::uint64_t ms = 0;
  bool operator==(const LiveMati&) const = default;
};
}  // namespace draft

using DraftRecord =
    std::variant<draft::Segment, draft::Moment, draft::Sambungan, draft::Cakupan, draft::LiveNyala, draft::LiveMati>;

// One line's JSON: "kind" first, then the variant's keys in their order.
OrderedJson draft_record_to_json(const DraftRecord& r);
std::string serialize_draft_record(const DraftRecord& r);
// One line (already trimmed): a record followed by nothing but white space.
Result<DraftRecord> parse_draft_record(std::string_view line);

// "{id}.jsonl" in `folder`; none when the id fails the id check.
std::optional<fs::path> draft_path(const fs::path& folder, std::string_view id);
// Removes the draft when the id passes the check; every failure is ignored.
// This is the one delete of a draft (the index's `delete_draft_file` too).
void delete_draft(FileSystem& files, const fs::path& folder, std::string_view id);

// Reads a draft back for the upload: no file (or a rejected id) is an empty
// draft; a read error is an error. Blank and unreadable lines are skipped,
// and so is a line that is not valid UTF-8 (a torn write costs that line only).
Result<std::vector<DraftRecord>> read_draft(FileSystem& files, const fs::path& folder, std::string_view id);

// The drafts of one application: their folder and the one lock that keeps
// every appended line whole. Thread-safe.
class DraftLog {
 public:
  DraftLog(FileSystem& files, fs::path folder) : files_(&files), folder_(std::move(folder)) {}

  const fs::path& folder() const { return folder_; }
  std::optional<fs::path> draft_path(std::string_view id) const { return talvoro::draft_path(folder_, id); }
  // Errors: "id draf tidak valid", or the file system's text.
  Status append_draft_record(std::string_view id, const DraftRecord& record);
  void delete_draft(std::string_view id);
  Result<std::vector<DraftRecord>> read_draft(std::string_view id);

 private:
  FileSystem* files_;
  fs::path folder_;
  std::mutex lock_;
  std::set<std::string, std::less<>> torn_;  // under lock_: drafts whose last append failed
};

// The transcript the upload sends, keys in byte order: {coverage, segments,
// windows}; none when the draft has no connection record on either channel.
std::optional<Json> draft_to_transcript(const std::vector<DraftRecord>& records);

}  // namespace talvoro
