/*
 * Covers the draft from one line to the folded transcript: writing and parsing a record, the file
 * as DraftLog appends, reads and deletes it, and draft_to_transcript over record lists built in
 * memory. The small builders below make the records these tests share. File tests run in a
 * temporary folder through a FaultyFileSystem whose operations are broken and healed in mid-test,
 * so failures come on demand. Damaged content is written past the log with write_text, and what
 * read_draft returns afterwards decides whether the log coped.
 */
#include "core/src/live/draf.h"

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using testing_support::FaultyFileSystem;
using testing_support::FsOp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

constexpr const char* kId = "rec-1767225600-0123456789ab";

// Id and speaker follow from the channel, so two mic segments share the id "mic-1". The reconnect
// case of the fold relies on this: both segments come out, which shows that equal ids on different
// connections are not merged.
DraftRecord seg(SttChannel ch, std::string text, std::uint64_t t0 = 0, std::uint64_t t1 = 0) {
  SttSegment s;
  s.id = std::string(stt_channel_text(ch)) + "-1";
  s.channel = ch;
  s.speaker = ch == SttChannel::mic ? "Anda" : "Peserta 1";
  s.text = std::move(text);
  s.t0 = t0;
  s.t1 = t1;
  s.final = true;
  s.is_endpoint = true;
  return draft::Segment{std::move(s)};
}
DraftRecord conn(SttChannel ch) { return draft::Sambungan{ch}; }
DraftRecord cover(SttChannel ch, std::vector<TimeRange> r) { return draft::Cakupan{ch, std::move(r)}; }
DraftRecord on(std::uint64_t ms) { return draft::LiveNyala{ms}; }
DraftRecord off(std::uint64_t ms) { return draft::LiveMati{ms}; }
constexpr SttChannel mic = SttChannel::mic;
constexpr SttChannel peserta = SttChannel::peserta;

// The second case has no highlight and expects the key to be missing, not null. The others give
// each kind of record one line with its keys in written order.
TEST(DraftRecord, GoldenLines) {
  SttSegment highlighted;
  highlighted.id = "peserta-7";
  highlighted.channel = peserta;
  highlighted.speaker = "Peserta 2";
  highlighted.text = "Jadi kita pilih opsi B";
  highlighted.t0 = 61000;
  highlighted.t1 = 63500;
  highlighted.final = true;
  highlighted.is_endpoint = true;
  highlighted.highlight = HighlightCandidate{HighlightKind::keputusan, "jadi kita pilih opsi B", true};
  const struct {
    DraftRecord record;
    const char* line;
  } cases[] = {
      {draft::Segment{highlighted},
       R"({"kind":"segment","id":"peserta-7","channel":"peserta","speaker":"Peserta 2",)"
       R"("text":"Jadi kita pilih opsi B","t0":61000,"t1":63500,"final":true,"is_endpoint":true,)"
       R"("highlight":{"kind":"keputusan","phrase":"jadi kita pilih opsi B","kandidat":true}})"},
      {seg(mic, "halo", 10, 20),
       R"({"kind":"segment","id":"mic-1","channel":"mic","speaker":"Anda","text":"halo","t0":10,"t1":20,)"
       R"("final":true,"is_endpoint":true})"},
      {draft::Moment{{"mom-1767225660000-1", 60, "Momen #1", "2026-01-01T00:01:00.000Z"}},
       R"({"kind":"moment","id":"mom-1767225660000-1","timestamp_s":60,"label":"Momen #1",)"
       R"("created_at":"2026-01-01T00:01:00.000Z"})"},
      {conn(peserta), R"({"kind":"sambungan","channel":"peserta"})"},
      {cover(mic, {{0, 5000}, {6000, 9000}}), R"({"kind":"cakupan","channel":"mic","rentang":[[0,5000],[6000,9000]]})"},
      {on(1000), R"({"kind":"live_nyala","ms":1000})"},
      {off(2000), R"({"kind":"live_mati","ms":2000})"},
  };
  // Writer and reader are both held to the same literal text. A round trip alone would still pass
  // if a key were renamed on both sides, while lines already on disk would stop being readable.
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_draft_record(c.record), c.line);
    auto back = parse_draft_record(c.line);
    ASSERT_OK(back);
    EXPECT_EQ(*back, c.record) << c.line;
  }
}

// Each line breaks one rule: an unknown kind, a missing ms, a negative value for an unsigned
// field, an unknown channel, a range of three numbers, text after a complete record, and no kind
// at all.
TEST(DraftRecord, UnreadableLines) {
  for (const char* line : {
           R"({"kind":"pesan","ms":1})",
           R"({"kind":"live_nyala"})",
           R"({"kind":"live_nyala","ms":-1})",
           R"({"kind":"sambungan","channel":"speaker"})",
           R"({"kind":"cakupan","channel":"mic","rentang":[[1,2,3]]})",
           R"({"kind":"live_mati","ms":1} x)",
           R"({"ms":1})",
       }) {
    EXPECT_FALSE(parse_draft_record(line).ok()) << line;
  }
}

// The order of the members matters: `folder` is built from `dir`, and `log` keeps a pointer to
// `files`, so each must be declared after what it uses. Nothing here creates the folder; the first
// append does that.
class DraftFile : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path folder = dir / "recordings";
  FaultyFileSystem files;
  DraftLog log{files, folder};
};

TEST_F(DraftFile, AppendsOneCompactLineEachAndReadsThemBack) {
  ASSERT_OK(log.append_draft_record(kId, on(0)));
  ASSERT_OK(log.append_draft_record(kId, conn(mic)));
  EXPECT_EQ(read_text(folder / (std::string(kId) + ".jsonl")),
            "{\"kind\":\"live_nyala\",\"ms\":0}\n{\"kind\":\"sambungan\",\"channel\":\"mic\"}\n");
  auto back = log.read_draft(kId);
  ASSERT_OK(back);
  EXPECT_EQ(*back, (std::vector<DraftRecord>{on(0), conn(mic)}));
}

TEST_F(DraftFile, IdsOutsideTheAlphabetGetNoDraft) {
  // One id is a character too long, three hold a dot or a slash, and one is empty. Append reports
  // such an id as an error, while reading treats it like a draft that does not exist.
  for (const std::string& id : {std::string(65, 'a'), std::string("../index"), std::string("rec.1"),
                               std::string("a/b"), std::string("")}) {
    EXPECT_EQ(log.draft_path(id), std::nullopt) << id;
    auto appended = log.append_draft_record(id, on(0));
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().message, "id draf tidak valid");
    auto read = log.read_draft(id);
    ASSERT_OK(read);
    EXPECT_TRUE(read->empty());
  }
  // The id is refused before the file system is asked to append: five attempts leave the count at
  // zero.
  EXPECT_EQ(files.calls(FsOp::append), 0);
  // The upper bound itself is allowed: 64 characters pass where 65 failed above.
  EXPECT_TRUE(log.draft_path(std::string(64, 'a')).has_value());
}

// Six lines go in and three records come out. The carriage return and the outer blanks are trimmed
// before parsing. UTF-8 is checked line by line, so the lone lead byte 0xC3 costs its own line and
// not the ones after it.
TEST_F(DraftFile, ReadingSkipsBlankTornAndUnknownLinesOnly) {
  std::string text;
  text += "{\"kind\":\"sambungan\",\"channel\":\"mic\"}\r\n";
  text += "   \n";
  text += "{\"kind\":\"segment\",\"id\":\"mic-1\",\"channel\":\"mic\",\"speaker\":\"Anda\",\"text\":\"rapat \xC3";
  text += "\n";  // torn in the middle of "é": not UTF-8
  text += "{\"kind\":\"masa_depan\",\"x\":1}\n";
  text += "  {\"kind\":\"live_nyala\",\"ms\":5}  \n";
  text += "{\"kind\":\"live_mati\",\"ms\":9}";  // last line without its newline
  ASSERT_OK(files.create_dirs(folder));
  write_text(folder / (std::string(kId) + ".jsonl"), text);
  auto back = log.read_draft(kId);
  ASSERT_OK(back);
  EXPECT_EQ(*back, (std::vector<DraftRecord>{conn(mic), on(5), off(9)}));
}

TEST_F(DraftFile, MissingFileIsEmptyAndReadErrorIsAnError) {
  auto none = log.read_draft(kId);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
  // The draft exists from here on, so the failure below cannot be mistaken for a missing file.
  ASSERT_OK(log.append_draft_record(kId, on(0)));
  files.break_op(FsOp::read);
  EXPECT_FALSE(log.read_draft(kId).ok());
}

TEST_F(DraftFile, AppendFailureIsReturned) {
  files.break_op(FsOp::append);
  EXPECT_FALSE(log.append_draft_record(kId, on(0)).ok());
  // Append works again before create_dirs is broken, so the second failure comes from creating the
  // folder alone.
  files.heal(FsOp::append);
  files.break_op(FsOp::create_dirs);
  EXPECT_FALSE(log.append_draft_record(kId, on(0)).ok());
}

// After a failed append the next one starts with a line break. The leftover {"kind":"sambung then
// stands on a line of its own and is skipped as unreadable; without the break it would swallow the
// record that follows.
TEST_F(DraftFile, ALineAfterAFailedAppendStartsOnALineOfItsOwn) {
  ASSERT_OK(log.append_draft_record(kId, on(0)));
  // A disk that fills up in the middle of a line: the append fails and leaves
  // the part it wrote.
  files.break_op(FsOp::append);
  EXPECT_FALSE(log.append_draft_record(kId, conn(mic)).ok());
  const fs::path path = folder / (std::string(kId) + ".jsonl");
  write_text(path, read_text(path).value() + "{\"kind\":\"sambung");
  files.heal(FsOp::append);
  ASSERT_OK(log.append_draft_record(kId, conn(mic)));
  ASSERT_OK(log.append_draft_record(kId, off(9)));
  auto back = log.read_draft(kId);
  ASSERT_OK(back);
  EXPECT_EQ(*back, (std::vector<DraftRecord>{on(0), conn(mic), off(9)}));
  // Only the raw text can show a surplus line break, because reading skips blank lines and the
  // comparison above would pass either way. The first append that succeeds therefore has to clear
  // the mark of the failed one.
  EXPECT_TRUE(read_text(path).value().ends_with("\"mic\"}\n{\"kind\":\"live_mati\",\"ms\":9}\n")) << "one line break is enough";
}

TEST_F(DraftFile, DeleteRemovesOnlyAValidDraft) {
  ASSERT_OK(log.append_draft_record(kId, on(0)));
  write_text(folder / "index.json", "{}");
  log.delete_draft("index");  // no such draft; index.json is not a draft
  // As a path this would lead back into the same folder, so it is the id check that has to stop
  // it.
  log.delete_draft("../recordings/index");
  EXPECT_TRUE(read_text(folder / "index.json").has_value());
  log.delete_draft(kId);
  EXPECT_FALSE(read_text(folder / (std::string(kId) + ".jsonl")).has_value());
  log.delete_draft(kId);  // already gone: no error
}

// Each thread writes its own letter, so a mixed line shows up either as a foreign letter in a text
// or as a line that no longer parses.
TEST_F(DraftFile, EightThreadsAppendingNeverInterleaveALine) {
  constexpr int kThreads = 8;
  constexpr int kEach = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        SttSegment s;
        s.id = "mic-" + std::to_string(t * kEach + i);
        s.speaker = "Anda";
        // Lengths run from 300 to 3300 characters (i % 7 is 0 to 6), so short and long lines
        // compete for the file.
        s.text = std::string(300 + (i % 7) * 500, static_cast<char>('a' + t));
        s.t0 = static_cast<std::uint64_t>(i);
        // A failed assertion leaves only this thread's lambda; the other threads go on, and the
        // total below then falls short.
        ASSERT_OK(log.append_draft_record(kId, draft::Segment{std::move(s)}));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto back = log.read_draft(kId);
  ASSERT_OK(back);
  // The reader drops a damaged line without an error, so the count of 8 * 60 = 480 is what reveals
  // a lost one.
  ASSERT_EQ(back->size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> per_thread(kThreads, 0);
  for (const auto& r : *back) {
    const auto& s = std::get<draft::Segment>(r).segment;
    const char c = s.text.front();
    EXPECT_EQ(s.text, std::string(s.text.size(), c));
    ++per_thread[c - 'a'];
  }
  for (int n : per_thread) EXPECT_EQ(n, kEach);
}

// A segment's conn is the number of connection records seen so far on its channel. A new
// connection keeps the ranges of the one before, so [0,9000] stays when [12000,15000] arrives. An
// open window ends at the largest coverage end of both channels: 60000 from peserta, not 45000
// from mic. The windows key appears once the draft has an on or off record, even if the list ends
// up empty.
TEST(DraftFold, Examples) {
  const struct {
    const char* name;
    std::vector<DraftRecord> draft;
    const char* folded;  // nullptr: none
  } cases[] = {
      {"segments but no connection fold to none", {seg(mic, "halo"), on(0), off(10)}, nullptr},
      {"empty draft folds to none", {}, nullptr},
      {"reconnect commits the ranges of the first connection",
       {conn(mic), cover(mic, {{0, 5000}}), cover(mic, {{0, 9000}}), seg(mic, "satu", 100, 900), conn(mic),
        cover(mic, {{12000, 15000}}), seg(mic, "dua", 12000, 13000)},
       R"({"coverage":{"mic":[[0,9000],[12000,15000]],"peserta":[]},"segments":[)"
       R"({"channel":"mic","conn":1,"speaker":"Anda","t0":100,"t1":900,"text":"satu"},)"
       R"({"channel":"mic","conn":2,"speaker":"Anda","t0":12000,"t1":13000,"text":"dua"}]})"},
      {"an empty window is removed",
       {conn(mic), on(1000), off(1000)},
       R"({"coverage":{"mic":[],"peserta":[]},"segments":[],"windows":[]})"},
      {"an open window closes at the largest coverage end",
       {on(2000), conn(mic), conn(peserta), cover(mic, {{2000, 40000}}), cover(peserta, {{2000, 60000}}),
        cover(mic, {{2000, 45000}})},
       R"({"coverage":{"mic":[[2000,45000]],"peserta":[[2000,60000]]},"segments":[],"windows":[[2000,60000]]})"},
      {"an open window without coverage closes empty",
       {on(2000), conn(peserta)},
       R"({"coverage":{"mic":[],"peserta":[]},"segments":[],"windows":[]})"},
      {"a blank segment is left out, its text otherwise kept untrimmed",
       {conn(peserta), seg(peserta, "   "), seg(peserta, " ya ", 1, 2), draft::Moment{{"m", 1, "L", "t"}}},
       R"({"coverage":{"mic":[],"peserta":[]},"segments":[)"
       R"({"channel":"peserta","conn":1,"speaker":"Peserta 1","t0":1,"t1":2,"text":" ya "}]})"},
      {"repeated on and off are ignored",
       {conn(mic), on(100), on(200), off(300), off(400), on(500), off(900)},
       R"({"coverage":{"mic":[],"peserta":[]},"segments":[],"windows":[[100,300],[500,900]]})"},
      {"a segment before any connection has conn 0",
       {seg(mic, "awal"), conn(mic)},
       R"({"coverage":{"mic":[],"peserta":[]},"segments":[)"
       R"({"channel":"mic","conn":0,"speaker":"Anda","t0":0,"t1":0,"text":"awal"}]})"},
  };
  for (const auto& c : cases) {
    const auto folded = draft_to_transcript(c.draft);
    if (c.folded == nullptr) {
      EXPECT_FALSE(folded.has_value()) << c.name;
    } else {
      ASSERT_TRUE(folded.has_value()) << c.name;
      // Comparing the compact text also fixes the order of the keys, which comparing parsed
      // objects might not.
      EXPECT_EQ(to_compact(*folded), c.folded) << c.name;
    }
  }
}

}  // namespace
}  // namespace talvoro
