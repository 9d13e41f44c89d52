/*
 * Records synthetic tones through the encoder into memory and reads the bytes back with libogg and
 * libopus to check page layout, granules, flags and decoded length. The in-memory output also logs
 * where writes end and can be told to fail, which drives the error and cut-file tests. A last
 * group writes real files and compares them with what opusinfo and opusdec report, skipping where
 * these tools are not installed. The expected numbers follow from 320 samples per packet, 960
 * granules per packet, 50 packets per page and a pre-skip of 312.
 */
#include "core/src/audio/encoder.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace talvoro::audio {
namespace {

using testing_support::TempDir;

// Keeps every byte written; can fail writes from a given call on.
struct MemoryFile {
  std::vector<std::byte> bytes;
  std::vector<std::size_t> write_ends;  // file size after each write
  // Negative means writes succeed; 0 makes the next write and those after it fail.
  int fail_from_write = -1;
  // Advances only while failing is switched on, because the check in write stops early otherwise.
  // Setting fail_from_write to 0 therefore works no matter how many writes came before.
  int writes = 0;
};

// Shares the MemoryFile with the test, so the bytes stay readable after finish has released the
// output.
class MemoryOutput final : public OutputFile {
 public:
  explicit MemoryOutput(std::shared_ptr<MemoryFile> f) : f_(std::move(f)) {}
  Status write(std::span<const std::byte> data) override {
    if (f_->fail_from_write >= 0 && f_->writes++ >= f_->fail_from_write) return fail("disk penuh");
    f_->bytes.insert(f_->bytes.end(), data.begin(), data.end());
    f_->write_ends.push_back(f_->bytes.size());
    return {};
  }
  Status sync() override { return {}; }

 private:
  std::shared_ptr<MemoryFile> f_;
};

// What the tests compare for one page; end_offset is the position just past its last byte, so it
// doubles as the file size at which the page is complete.
struct Page {
  bool bos, eos, continued;
  std::int64_t granule;
  std::uint32_t serial;
  std::uint32_t seq;
  int packets_ending;  // packets that end on this page
  std::size_t end_offset;
};

// Splits a byte stream into Ogg pages with libogg, checking each CRC.
std::vector<Page> parse_pages(const std::vector<std::byte>& bytes) {
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  char* buf = ogg_sync_buffer(&oy, static_cast<long>(bytes.size()));
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  ogg_sync_wrote(&oy, static_cast<long>(bytes.size()));
  std::vector<Page> pages;
  ogg_page og;
  std::size_t offset = 0;
  // Stops at the first result that is not a whole page, so a page cut short at the end, or one
  // with a bad checksum, is not listed.
  while (ogg_sync_pageout(&oy, &og) == 1) {  // pageout verifies the CRC
    // Adding up page sizes gives true file offsets because the pages follow one another without
    // gaps.
    offset += static_cast<std::size_t>(og.header_len + og.body_len);
    int ending = 0;
    // Byte 26 holds the number of lacing values and they start at byte 27. A value below 255 ends
    // a packet: 600 bytes are laced as 255, 255, 90 and count once.
    for (int i = 0; i < og.header[26]; ++i) ending += og.header[27 + i] < 255;
    pages.push_back({ogg_page_bos(&og) != 0, ogg_page_eos(&og) != 0, ogg_page_continued(&og) != 0,
                     ogg_page_granulepos(&og), static_cast<std::uint32_t>(ogg_page_serialno(&og)),
                     static_cast<std::uint32_t>(ogg_page_pageno(&og)), ending, offset});
  }
  ogg_sync_clear(&oy);
  return pages;
}

// Decodes every packet after the two headers; returns decoded samples per
// channel at 48 kHz, or -1 when a packet is refused.
long decode_all(const std::vector<std::byte>& bytes) {
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  // One byte extra, so the request is not zero for an empty input, which the cut test passes in.
  char* buf = ogg_sync_buffer(&oy, static_cast<long>(bytes.size()) + 1);
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  ogg_sync_wrote(&oy, static_cast<long>(bytes.size()));
  ogg_stream_state os;
  bool os_init = false;
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  // Room for 120 ms at 48 kHz in two channels, the longest duration an Opus packet can have.
  std::vector<float> pcm(5760 * 2);
  long total = 0;
  int packetno = 0;
  ogg_page og;
  ogg_packet op;
  while (ogg_sync_pageout(&oy, &og) == 1) {
    if (!os_init) {
      // The stream has to be set up with the file's own serial, as libogg refuses pages that carry
      // another one.
      ogg_stream_init(&os, ogg_page_serialno(&og));
      os_init = true;
    }
    ogg_stream_pagein(&os, &og);
    while (ogg_stream_packetout(&os, &op) == 1) {
      // The first two packets are OpusHead and OpusTags, which the decoder cannot take.
      if (packetno++ < 2) continue;
      const int n = opus_decode_float(dec, op.packet, static_cast<opus_int32>(op.bytes), pcm.data(), 5760, 0);
      // Once negative the total stays so, since the line below adds only to a total of 0 or more.
      // Neither pre-skip nor the final granule is applied, so the result is 960 for each decoded
      // packet.
      if (n < 0) total = -1;
      if (total >= 0) total += n;
    }
  }
  if (os_init) ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  opus_decoder_destroy(dec);
  return total;
}

// A fresh encoder over a memory file, with both headers already written. The constructor uses
// EXPECT because the fatal ASSERT macros return from the function and cannot be used in a
// constructor; enc stays null if creation fails.
struct Recorded {
  std::shared_ptr<MemoryFile> file = std::make_shared<MemoryFile>();
  std::unique_ptr<OggOpusEncoder> enc;
  Recorded() {
    auto r = OggOpusEncoder::create(std::make_unique<MemoryOutput>(file));
    EXPECT_TRUE(r.ok());
    if (r.ok()) enc = std::move(r).value();
  }
};

// The peak of 8000 stays well inside the 16-bit range, and 16000 is the sample rate.
std::vector<std::int16_t> tone(std::size_t n, double hz, double phase0 = 0) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<std::int16_t>(8000 * std::sin(phase0 + 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000));
  }
  return v;
}

// Pushes `frames` stereo frames in 100 ms block pairs (a shorter last block).
void push_audio(OggOpusEncoder& enc, std::size_t frames) {
  for (std::size_t done = 0; done < frames;) {
    // A full block is 1600 frames, or five packets. The tones restart at phase 0 in each block,
    // which is fine here because the tests look at lengths and structure, not at the sound.
    const std::size_t n = std::min<std::size_t>(1600, frames - done);
    ASSERT_OK(enc.push_channels(tone(n, 440), tone(n, 880)));
    done += n;
  }
}

// 16000 frames make exactly 50 packets, which fill one page. Only the 104 frames of lookahead
// silence are left for finish, so packet 51 sits alone on the last page with granule 48000 + 312.
TEST(OggOpusEncoder, OneSecondHasHeaderPagesOneAudioPageAndAnEndOfStreamPage) {
  Recorded r;
  push_audio(*r.enc, 16000);
  ASSERT_OK(r.enc->finish());
  const auto pages = parse_pages(r.file->bytes);
  ASSERT_EQ(pages.size(), 4u);
  // No stray bytes after the last page.
  EXPECT_EQ(pages.back().end_offset, r.file->bytes.size());
  EXPECT_TRUE(pages[0].bos);
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[1].granule, 0);
  EXPECT_EQ(pages[2].granule, 48000);
  EXPECT_EQ(pages[2].packets_ending, 50);
  EXPECT_TRUE(pages[3].eos);
  EXPECT_EQ(pages[3].granule, 48312);
  EXPECT_EQ(pages[3].packets_ending, 1);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, r.enc->serial());
    EXPECT_EQ(pages[i].seq, i);
    EXPECT_FALSE(pages[i].continued);
    EXPECT_EQ(pages[i].bos, i == 0);
    EXPECT_EQ(pages[i].eos, i == 3);
  }
  EXPECT_EQ(r.enc->pre_skip(), 312u);
}

// Reads the file without calling finish, so it also shows that create flushes both header pages by
// itself.
TEST(OggOpusEncoder, HeadersHoldTheExactOpusHeadAndOpusTags) {
  Recorded r;
  const auto& b = r.file->bytes;
  // Header pages are 27 + 1 lacing byte long, then the packet.
  ASSERT_GE(b.size(), 28u + 19u + 28u + 31u);
  // The pre-skip of 312 appears as 38 01 and the input rate of 16000 as 80 3e 00 00, both
  // little-endian.
  const unsigned char expected_head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 0x01,
                                           0x80, 0x3e, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 28, expected_head, 19), 0);
  const std::string tags(reinterpret_cast<const char*>(b.data()) + 28 + 19 + 28, 31);
  // The explicit length of 31 is needed because the text contains NUL bytes, at which a plain
  // string literal would stop.
  EXPECT_EQ(tags, std::string("OpusTags\x0f\0\0\0talvoro-desktop\0\0\0\0", 31));
}

// With no input the silence alone forms the tail frame: the previous granule is 0 and 3 * 0 + 312
// lies below 960, so 312 is stored.
TEST(OggOpusEncoder, AnEmptyRecordingIsOneFrameOfLookaheadWithGranule312) {
  Recorded r;
  ASSERT_OK(r.enc->finish());
  const auto pages = parse_pages(r.file->bytes);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(pages[2].eos);
  EXPECT_EQ(pages[2].granule, 312);
  EXPECT_EQ(r.enc->packets(), 1u);
}

TEST(OggOpusEncoder, ShorterChannelIsPaddedAndWholeFramesAreEncodedAtOnce) {
  Recorded r;
  ASSERT_OK(r.enc->push_channels(tone(1600, 440), tone(1600, 880)));
  EXPECT_EQ(r.enc->packets(), 5u);
  EXPECT_EQ(r.enc->input_frames(), 1600u);
  ASSERT_OK(r.enc->push_channels(tone(1600, 440), tone(1000, 880)));
  EXPECT_EQ(r.enc->packets(), 10u);
  EXPECT_EQ(r.enc->input_frames(), 3200u);
  // An empty channel is padded with zeros like a short one, and input_frames counts the longer of
  // the two.
  ASSERT_OK(r.enc->push_channels(tone(100, 440), {}));
  EXPECT_EQ(r.enc->packets(), 10u);  // 100 frames wait for a full 20 ms frame
}

TEST(OggOpusEncoder, OnlyEveryFiftiethPacketAndTheLastEndAPage) {
  Recorded r;
  // 53392 frames give 166 packets with 272 frames over. The 104 silent frames raise that to 376,
  // so finish writes one ordinary packet and a tail, 168 in all: three full pages and one of 18
  // packets.
  push_audio(*r.enc, 16000 * 3 + 5392);  // 3.337 s
  ASSERT_OK(r.enc->finish());
  const auto pages = parse_pages(r.file->bytes);
  ASSERT_EQ(pages.size(), 2u + 4u);
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(pages[i].packets_ending, 50);
    EXPECT_EQ(pages[i].granule, static_cast<std::int64_t>(48000 * (i - 1)));
  }
  EXPECT_EQ(pages[5].granule, 3 * (16000 * 3 + 5392) + 312);
  EXPECT_TRUE(pages[5].eos);
}

TEST(OggOpusEncoder, FlushingPagesPutsEveryEncodedPacketInTheFileAndTheStreamGoesOn) {
  Recorded r;
  push_audio(*r.enc, 16000 + 4800);  // 1.3 s: 65 packets
  ASSERT_EQ(parse_pages(r.file->bytes).back().granule, 48000) << "the page under way is still in memory";
  ASSERT_OK(r.enc->flush_pages());
  const auto cut = parse_pages(r.file->bytes);
  ASSERT_EQ(cut.size(), 4u);
  // The early page holds packets 51 to 65, so its granule is 65 * 960 = 62400 and not a multiple
  // of 48000.
  EXPECT_EQ(cut.back().granule, 65 * 960);
  EXPECT_EQ(cut.back().packets_ending, 15);
  EXPECT_FALSE(cut.back().eos);
  EXPECT_EQ(cut.back().end_offset, r.file->bytes.size());
  EXPECT_EQ(decode_all(r.file->bytes), 65 * 960);

  const auto size = r.file->bytes.size();
  ASSERT_OK(r.enc->flush_pages());
  EXPECT_EQ(r.file->bytes.size(), size) << "nothing new, nothing written";

  // The stream goes on: the next page still ends at the hundredth packet.
  push_audio(*r.enc, 16000);
  ASSERT_OK(r.enc->finish());
  const auto pages = parse_pages(r.file->bytes);
  ASSERT_EQ(pages.size(), 6u);
  EXPECT_EQ(pages[4].granule, 100 * 960);
  EXPECT_EQ(pages[4].packets_ending, 35);
  EXPECT_TRUE(pages[5].eos);
  EXPECT_EQ(pages[5].granule, 3 * (16000 + 4800 + 16000) + 312);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, r.enc->serial());
    EXPECT_EQ(pages[i].seq, i);
    EXPECT_FALSE(pages[i].continued);
  }
  // Packet 116 is the padded tail; decoding yields its full 960 samples even though the granule
  // stops earlier.
  EXPECT_EQ(decode_all(r.file->bytes), static_cast<long>(r.enc->packets()) * 960);

  const auto finished = r.file->bytes.size();
  EXPECT_OK(r.enc->flush_pages());
  EXPECT_EQ(r.file->bytes.size(), finished) << "a finished file stays as it is";
}

TEST(OggOpusEncoder, AFailedFlushIsReportedAndTheRecordingGoesOn) {
  Recorded r;
  // 15 packets, too few to end a page, so the flush below is the first write after the headers.
  push_audio(*r.enc, 4800);
  r.file->fail_from_write = 0;
  const Status st = r.enc->flush_pages();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "flush halaman ogg: disk penuh");
  // Lets writes succeed again; the encoder keeps no error state, so the next push and finish work.
  r.file->fail_from_write = -1;
  push_audio(*r.enc, 1600);
  EXPECT_OK(r.enc->finish());
}

TEST(OggOpusEncoder, APushAfterTheFinishFailsAndWritesNothing) {
  Recorded r;
  ASSERT_OK(r.enc->finish());
  const auto size = r.file->bytes.size();
  const Status st = r.enc->push_channels(tone(1600, 440), tone(1600, 440));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "encoder sudah ditutup");
  EXPECT_EQ(r.file->bytes.size(), size);
  // The first finish released the output, so this call returns before it touches anything.
  EXPECT_OK(r.enc->finish());  // a second finish is harmless
}

TEST(OggOpusEncoder, SerialIsRandomPerFile) {
  Recorded a, b, c;
  // Three files instead of two, so that one chance match of 32-bit serials does not fail the test.
  EXPECT_FALSE(a.enc->serial() == b.enc->serial() && b.enc->serial() == c.enc->serial());
}

TEST(OggOpusEncoder, TheFileOnlyEverHoldsWholePagesSoACrashKeepsEveryFinishedSecond) {
  Recorded r;
  // 202 packets with 160 frames over, and no finish: packets 201 and 202 are still inside the
  // encoder's Ogg stream.
  push_audio(*r.enc, 16000 * 4 + 800);
  // Every write that reached the file ended on a page boundary.
  const auto pages = parse_pages(r.file->bytes);
  std::vector<std::size_t> ends;
  for (const auto& p : pages) ends.push_back(p.end_offset);
  // Stricter than parsing the final bytes: it checks the file size after each single write, which
  // is what an interruption would leave behind.
  for (const auto e : r.file->write_ends) EXPECT_NE(std::find(ends.begin(), ends.end(), e), ends.end()) << e;
  EXPECT_EQ(pages.size(), 2u + 4u);  // the partial fifth second is still in memory
}

TEST(OggOpusEncoder, ARecordingCutAtAnyByteDecodesUpToItsLastCompletePage) {
  Recorded r;
  // 36000 frames end as 113 packets on three audio pages of 50, 50 and 13.
  push_audio(*r.enc, 16000 * 2 + 4000);
  ASSERT_OK(r.enc->finish());
  const auto full = r.file->bytes;
  const auto pages = parse_pages(full);
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    const std::vector<std::byte> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    std::size_t complete = 0;
    // Counts the pages that lie wholly before the cut, the number the parser has to find.
    for (const auto& p : pages) complete += p.end_offset <= cut;
    const auto got = parse_pages(part);
    ASSERT_EQ(got.size(), complete) << "cut at " << cut;
    // Parsing runs for each cut, but decoding is slower and runs only at every 97th byte and
    // exactly at page ends.
    if (cut % 97 == 0 || (complete > 0 && pages[complete - 1].end_offset == cut)) {
      const long decoded = decode_all(part);
      const long audio_packets = complete <= 2 ? 0 : (complete - 2 == pages.size() - 2 ? 0 : 50 * static_cast<long>(complete - 2));
      ASSERT_GE(decoded, 0) << "cut at " << cut;
      // Without the last page, each complete audio page holds 50 packets, so the length is exact.
      // The last page holds fewer and is left out of this comparison.
      if (complete >= 2 && complete < pages.size()) {
        EXPECT_EQ(decoded, audio_packets * 960) << "cut at " << cut;
      }
    }
  }
}

TEST(OggOpusEncoder, AFailedPageWriteIsReportedAndLaterPushesGoOn) {
  Recorded r;
  r.file->fail_from_write = 0;  // headers are in; every later write fails
  Status st;
  // Each push encodes five packets, so the first nine stay in memory; the tenth completes packet
  // 50, ends the page and runs into the failing write.
  for (int i = 0; i < 10 && st.ok(); ++i) st = r.enc->push_channels(tone(1600, 440), tone(1600, 440));
  ASSERT_FALSE(st.ok());
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(st.error().message.rfind("flush halaman ogg: disk penuh", 0), 0u) << st.error().message;
  r.file->fail_from_write = -1;
  EXPECT_OK(r.enc->push_channels(tone(1600, 440), tone(1600, 440)));
  const Status fin = r.enc->finish();
  EXPECT_OK(fin);
}

TEST(OggOpusEncoder, AFailedFinalWriteIsReported) {
  Recorded r;
  push_audio(*r.enc, 800);
  r.file->fail_from_write = 0;
  const Status st = r.enc->finish();
  ASSERT_FALSE(st.ok());
  // The message comes from write_frame, which flushes the page of the last frame; finish passes it
  // on without its own prefix.
  EXPECT_EQ(st.error().message, "flush halaman ogg: disk penuh");
}

// --- the reference tools on real files ---

std::string run(const std::string& cmd) {
  std::string out;
  // Error output is merged in so that warnings can be searched too. The exit status is not
  // reported, and a failed popen gives an empty string.
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  ::pclose(p);
  return out;
}

// The shell's command -v exits with 0 only when it finds the name.
bool have_tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// A file of `frames` stereo frames; when `flushed_after` is set, the pages
// are written out there, as at a pause.
struct FileCase {
  std::size_t frames;
  std::optional<std::size_t> flushed_after;
};

class OggOpusFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(OggOpusFiles, OpusinfoReportsNoWarningAndOpusdecDecodesTheExactLength) {
  if (!have_tool("opusinfo") || !have_tool("opusdec")) GTEST_SKIP() << "opus-tools (opusinfo, opusdec) not installed";
  const std::size_t frames = GetParam().frames;
  const auto flushed_after = GetParam().flushed_after;
  TempDir dir;
  const auto path = dir / "rec.ogg";
  {
    auto out = open_encoder_output(testing_support::real_files(), path);
    ASSERT_OK(out);
    auto enc = OggOpusEncoder::create(std::move(out).value());
    ASSERT_OK(enc);
    if (flushed_after) {
      push_audio(**enc, *flushed_after);
      ASSERT_OK((*enc)->flush_pages());
      push_audio(**enc, frames - *flushed_after);
    } else {
      push_audio(**enc, frames);
    }
    // Also syncs and closes the file before the tools below open it.
    ASSERT_OK((*enc)->finish());
  }
  // Compares all permission bits, so the mode has to be exactly 0600.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string info = run("opusinfo '" + path.string() + "'");
  EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
  EXPECT_NE(info.find("Pre-skip: 312"), std::string::npos) << info;
  EXPECT_NE(info.find("Original sample rate: 16000 Hz"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Encoded with talvoro-desktop"), std::string::npos) << info;
  if (frames >= 16000) {
    // The longest page lasts 50 packets of 20 ms; recordings shorter than a second have no such
    // page.
    EXPECT_NE(info.find("1000.0ms (max)"), std::string::npos) << info;
  }
  const double seconds = static_cast<double>(frames) / 16000.0;
  char want[64];
  // For 53920 frames this is 3.37 s, written as 0m:03.370s. It matches only if the final granule
  // leaves out both the pre-skip and the padding.
  std::snprintf(want, sizeof want, "Playback length: %dm:%06.3fs", static_cast<int>(seconds / 60), std::fmod(seconds, 60.0));
  EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;

  const auto raw = dir / "rec.raw";
  run("opusdec --rate 16000 --force-stereo '" + path.string() + "' '" + raw.string() + "'");
  ASSERT_TRUE(std::filesystem::exists(raw));
  // Two channels of two bytes: 53920 frames give 215680 bytes, with no padding left at either end.
  EXPECT_EQ(std::filesystem::file_size(raw), frames * 2 * 2);
}

// Covers an empty file, an exact second, a length ending in half a packet (168.5) and the same
// length with a page flushed early after 65 packets.
INSTANTIATE_TEST_SUITE_P(Lengths, OggOpusFiles,
                         ::testing::Values(FileCase{0, {}}, FileCase{16000, {}}, FileCase{53920, {}},
                                           FileCase{53920, 20800}),
                         [](const auto& info) {
                           std::string name = "frames_" + std::to_string(info.param.frames);
                           // Keeps the two cases of 53920 frames apart, since gtest needs unique
                           // names made of letters, digits and underscores.
                           if (info.param.flushed_after) name += "_flushed_at_" + std::to_string(*info.param.flushed_after);
                           return name;
                         });

TEST(OggOpusEncoderFile, CreatingInAMissingFolderFails) {
  TempDir dir;
  const auto r = open_encoder_output(testing_support::real_files(), dir / "nope" / "a.ogg");
  ASSERT_FALSE(r.ok());
  // Only the prefix is compared, as the rest is the file system's own error text.
  EXPECT_EQ(r.error().message.rfind("buat berkas ogg: ", 0), 0u);
}

}  // namespace
}  // namespace talvoro::audio
