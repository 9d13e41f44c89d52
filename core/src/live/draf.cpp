/*
 * Keeps a live draft as one JSON record per line and later folds the records into the transcript's
 * JSON. Appending, reading and deleting through DraftLog share one lock, while read_record and
 * ToJson hold the two directions of the format and must agree on every kind and key. The fold
 * depends on the order of the records: a sambungan starts a new connection on its channel, and the
 * coverage and segments that follow on that channel belong to it.
 */
#include "core/src/live/draf.h"

#include <algorithm>

#include "core/src/base/ids.h"
#include "core/src/base/json_record.h"
#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

using json_record::BadRecord;
using json_record::need;
using json_record::Reader;

std::string_view highlight_kind_text(HighlightKind k) { return k == HighlightKind::aksi ? "aksi" : "keputusan"; }

std::optional<HighlightKind> parse_highlight_kind(std::string_view text) {
  if (text == "keputusan") return HighlightKind::keputusan;
  if (text == "aksi") return HighlightKind::aksi;
  return std::nullopt;
}

// Each range becomes a pair, so two ranges may read [[0,1500],[2000,2600]].
OrderedJson ranges_to_json(const std::vector<TimeRange>& ranges) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : ranges) out.push_back(OrderedJson::array({r[0], r[1]}));
  return out;
}

// One malformed pair rejects the whole record. Whether a range starts before it ends is not
// checked here.
std::vector<TimeRange> read_ranges(const Json& v) {
  if (!v.is_array()) throw BadRecord{};
  std::vector<TimeRange> out;
  out.reserve(v.size());
  for (const auto& r : v) {
    if (!r.is_array() || r.size() != 2) throw BadRecord{};
    out.push_back({need(json_read::as_u64(r[0])), need(json_read::as_u64(r[1]))});
  }
  return out;
}

SttChannel read_channel(const Reader& r) { return need(parse_stt_channel(r.text("channel"))); }

// Signals a bad shape by throwing BadRecord, the only exception that parse_draft_record catches; a
// new check here must throw the same type.
DraftRecord read_record(const Json& v) {
  const Reader r(v);
  const std::string kind = r.text("kind");
  if (kind == "segment") {
    SttSegment s;
    s.id = r.text("id");
    s.channel = read_channel(r);
    s.speaker = r.text("speaker");
    s.text = r.text("text");
    s.t0 = r.u64("t0");
    s.t1 = r.u64("t1");
    s.final = r.boolean("final");
    s.is_endpoint = r.boolean("is_endpoint");
    // The highlight may be absent, but once present it must be complete: an unknown kind rejects
    // the whole segment.
    if (const Json* h = r.optional("highlight")) {
      const Reader hr(*h);
      s.highlight = HighlightCandidate{need(parse_highlight_kind(hr.text("kind"))), hr.text("phrase"),
                                       hr.boolean("kandidat")};
    }
    return draft::Segment{std::move(s)};
  }
  if (kind == "moment") {
    return draft::Moment{LiveMoment{r.text("id"), r.u64("timestamp_s"), r.text("label"), r.text("created_at")}};
  }
  if (kind == "sambungan") return draft::Sambungan{read_channel(r)};
  if (kind == "cakupan") return draft::Cakupan{read_channel(r), read_ranges(r.required("rentang"))};
  if (kind == "live_nyala") return draft::LiveNyala{r.u64("ms")};
  if (kind == "live_mati") return draft::LiveMati{r.u64("ms")};
  // An unknown kind fails only its own record; read_draft then skips that line and goes on.
  throw BadRecord{};
}

// One overload for each kind of record. std::visit does not compile when an alternative of the
// variant has none, so a new kind cannot be forgotten here, though it can be in read_record.
struct ToJson {
  OrderedJson operator()(const draft::Segment& d) const {
    const SttSegment& s = d.segment;
    OrderedJson j = OrderedJson::object();
    j["kind"] = "segment";
    j["id"] = s.id;
    j["channel"] = stt_channel_text(s.channel);
    j["speaker"] = s.speaker;
    j["text"] = s.text;
    j["t0"] = s.t0;
    j["t1"] = s.t1;
    j["final"] = s.final;
    j["is_endpoint"] = s.is_endpoint;
    if (s.highlight) {
      OrderedJson h = OrderedJson::object();
      h["kind"] = highlight_kind_text(s.highlight->kind);
      h["phrase"] = s.highlight->phrase;
      h["kandidat"] = s.highlight->kandidat;
      j["highlight"] = std::move(h);
    }
    return j;
  }
  OrderedJson operator()(const draft::Moment& d) const {
    OrderedJson j = OrderedJson::object();
    j["kind"] = "moment";
    const OrderedJson moment = live_moment_to_json(d.moment);
    // The moment's fields are laid flat beside the kind. A field called kind would overwrite the
    // one set above, so a moment must not have one.
    for (const auto& [key, value] : moment.items()) j[key] = value;
    return j;
  }
  OrderedJson operator()(const draft::Sambungan& d) const {
    OrderedJson j = OrderedJson::object();
    j["kind"] = "sambungan";
    j["channel"] = stt_channel_text(d.channel);
    return j;
  }
  OrderedJson operator()(const draft::Cakupan& d) const {
    OrderedJson j = OrderedJson::object();
    j["kind"] = "cakupan";
    j["channel"] = stt_channel_text(d.channel);
    j["rentang"] = ranges_to_json(d.rentang);
    return j;
  }
  OrderedJson operator()(const draft::LiveNyala& d) const {
    OrderedJson j = OrderedJson::object();
    j["kind"] = "live_nyala";
    j["ms"] = d.ms;
    return j;
  }
  OrderedJson operator()(const draft::LiveMati& d) const {
    OrderedJson j = OrderedJson::object();
    j["kind"] = "live_mati";
    j["ms"] = d.ms;
    return j;
  }
};

// The same shape as ranges_to_json, built as the plain Json type that the transcript uses.
Json ranges_json(const std::vector<TimeRange>& ranges) {
  Json out = Json::array();
  for (const auto& r : ranges) out.push_back(Json::array({r[0], r[1]}));
  return out;
}

}  // namespace

std::string_view stt_channel_text(SttChannel c) { return c == SttChannel::peserta ? "peserta" : "mic"; }

std::optional<SttChannel> parse_stt_channel(std::string_view text) {
  if (text == "mic") return SttChannel::mic;
  if (text == "peserta") return SttChannel::peserta;
  return std::nullopt;
}

OrderedJson draft_record_to_json(const DraftRecord& r) { return std::visit(ToJson{}, r); }

std::string serialize_draft_record(const DraftRecord& r) { return to_compact(draft_record_to_json(r)); }

// Text that is not JSON returns the parser's own error; JSON of the wrong shape returns the fixed
// message below.
Result<DraftRecord> parse_draft_record(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return fail(std::move(parsed).error());
  try {
    return read_record(*parsed);
  } catch (const BadRecord&) {
    return fail("rekaman draf tidak valid");
  }
}

// The id becomes part of a file name, so it is checked before it is joined to the folder. Callers
// must handle the empty result.
std::optional<fs::path> draft_path(const fs::path& folder, std::string_view id) {
  if (!is_valid_file_id(id)) return std::nullopt;
  return folder / (std::string(id) + ".jsonl");
}

void delete_draft(FileSystem& files, const fs::path& folder, std::string_view id) {
  if (auto path = draft_path(folder, id)) (void)files.remove_file(*path);
}

Result<std::vector<DraftRecord>> read_draft(FileSystem& files, const fs::path& folder, std::string_view id) {
  std::vector<DraftRecord> records;
  const auto path = draft_path(folder, id);
  // An invalid id, or a file whose size cannot be obtained, gives an empty draft and not an error.
  // Only a failed read after this point is reported.
  if (!path || !files.file_size(*path)) return records;
  auto text = files.read_file(*path);
  if (!text) return fail(std::move(text).error());
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // Without a newline the position is npos and the line is all that remains, so a last line that
    // was never finished is still tried.
    std::string_view line = rest.substr(0, nl);
    // The test for npos is needed: npos + 1 wraps to 0, so rest would stay the same and the loop
    // would never end.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A crash in the middle of a write can leave a torn multi-byte character;
    // it costs that line, not the rest of the transcript.
    if (!is_valid_utf8(line)) continue;
    const std::string trimmed = unicode::trim(line);
    // Blank lines are normal here: a failed append that wrote nothing is followed by a record that
    // still begins with a newline.
    if (trimmed.empty()) continue;
    auto record = parse_draft_record(trimmed);
    // A record that does not parse is dropped without an error, so the result may hold fewer
    // records than the file has lines.
    if (record) records.push_back(std::move(record).value());
  }
  return records;
}

Status DraftLog::append_draft_record(std::string_view id, const DraftRecord& record) {
  // Held across the write, so the lines of two threads cannot mix and the torn mark always matches
  // the last append.
  std::lock_guard lock(lock_);
  const auto path = talvoro::draft_path(folder_, id);
  if (!path) return fail("id draf tidak valid");
  // Runs on each append. A failure here returns before anything is written, so the id is not
  // marked as torn.
  if (auto made = files_->create_dirs(folder_); !made) return made;
  std::string line = serialize_draft_record(record) + "\n";
  // A failed append may have left part of its line (a full disk); the next
  // record starts on a line of its own, so only the torn one is lost.
  const bool after_failure = torn_.contains(id);
  if (after_failure) line.insert(line.begin(), '\n');
  auto written = files_->append_file(*path, line);
  if (!written) {
    // The mark stays through repeated failures, so each retry begins on a new line until one
    // succeeds.
    torn_.emplace(id);
  } else if (after_failure) {
    // The mark was seen under the same lock, so find cannot return end here.
    torn_.erase(torn_.find(id));
  }
  return written;
}

void DraftLog::delete_draft(std::string_view id) {
  std::lock_guard lock(lock_);
  // The qualified name reaches the free function; without it the call would find this member.
  talvoro::delete_draft(*files_, folder_, id);
  // The mark belongs to the deleted file; kept, it would make a new draft with the same id start
  // with a blank line.
  if (auto torn = torn_.find(id); torn != torn_.end()) torn_.erase(torn);
}

Result<std::vector<DraftRecord>> DraftLog::read_draft(std::string_view id) {
  std::lock_guard lock(lock_);
  return talvoro::read_draft(*files_, folder_, id);
}

std::optional<Json> draft_to_transcript(const std::vector<DraftRecord>& records) {
  struct Channel {
    // Counts from 1 at the first sambungan, so a segment recorded before any connection on its
    // channel gets conn 0.
    std::uint64_t connections = 0;
    std::vector<TimeRange> committed;
    // The latest coverage of the open connection; it moves to committed when the next connection
    // starts.
    std::vector<TimeRange> current;
  };
  // Indexed by the enum's value, so the two channels must be numbered 0 and 1.
  std::array<Channel, 2> channels;
  bool saw_connection = false;
  bool saw_live_on = false;
  bool on = false;
  std::uint64_t on_at = 0;
  std::vector<TimeRange> windows;
  Json segments = Json::array();

  for (const auto& record : records) {
    if (const auto* s = std::get_if<draft::Sambungan>(&record)) {
      Channel& c = channels[static_cast<std::size_t>(s->channel)];
      ++c.connections;
      c.committed.insert(c.committed.end(), c.current.begin(), c.current.end());
      c.current.clear();
      saw_connection = true;
    } else if (const auto* k = std::get_if<draft::Cakupan>(&record)) {
      // Replaces the earlier coverage of this connection instead of adding to it: [[0,1000]] and
      // then [[0,2500]] leaves only [[0,2500]]. After a sambungan, [[3000,4000]] is kept beside
      // it.
      channels[static_cast<std::size_t>(k->channel)].current = k->rentang;
    } else if (const auto* n = std::get_if<draft::LiveNyala>(&record)) {
      saw_live_on = true;
      // A second live_nyala without a live_mati between them is ignored, so the window keeps its
      // earliest start.
      if (!on) {
        on = true;
        on_at = n->ms;
      }
    } else if (const auto* m = std::get_if<draft::LiveMati>(&record)) {
      if (on) {
        windows.push_back({on_at, m->ms});
        on = false;
      }
    } else if (const auto* g = std::get_if<draft::Segment>(&record)) {
      const SttSegment& seg = g->segment;
      // Skips a segment of nothing but white space; others keep their text untrimmed.
      if (unicode::trim(seg.text).empty()) continue;
      Json out = Json::object();
      out["channel"] = stt_channel_text(seg.channel);
      out["conn"] = channels[static_cast<std::size_t>(seg.channel)].connections;
      out["speaker"] = seg.speaker;
      out["t0"] = seg.t0;
      out["t1"] = seg.t1;
      out["text"] = seg.text;
      segments.push_back(std::move(out));
    }
    // Moments travel with the minutes, not with the transcript.
  }
  // Without any connection there is no transcript, even if segments were read.
  if (!saw_connection) return std::nullopt;

  std::optional<std::uint64_t> last_end;
  Json coverage = Json::object();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    std::vector<TimeRange> all = channels[i].committed;
    all.insert(all.end(), channels[i].current.begin(), channels[i].current.end());
    // Takes the maximum over both channels, since the last range in a list need not end last.
    for (const auto& r : all) last_end = std::max(last_end.value_or(0), r[1]);
    coverage[std::string(stt_channel_text(static_cast<SttChannel>(i)))] = ranges_json(all);
  }
  // The draft may end while live is still on, for example after a crash. Switched on at 5000 with
  // coverage up to 9000, the window is [5000,9000]; without coverage it is [5000,5000] and the
  // next line removes it.
  if (on) windows.push_back({on_at, last_end.value_or(on_at)});
  std::erase_if(windows, [](const TimeRange& w) { return w[0] >= w[1]; });

  Json out = Json::object();
  out["coverage"] = std::move(coverage);
  out["segments"] = std::move(segments);
  // Present once a live_nyala was seen, even if no window is left, so an empty list differs from a
  // draft that never recorded one.
  if (saw_live_on) out["windows"] = ranges_json(windows);
  return out;
}

}  // namespace talvoro
