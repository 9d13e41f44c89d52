/*
 * Turns two mono channels of 16-bit samples into an Ogg Opus stream in an OutputFile. A push
 * interleaves the channels into a pending queue and encodes whole 640-sample frames from it; the
 * packets gather in a libogg stream until a page ends, and the page then passes through a write
 * buffer to the file. Creation puts both header pages out before audio, and finishing adds the
 * encoder's delay as silence and marks the last packet. Samples count at 16 kHz but granules at 48
 * kHz, hence the recurring factor 3.
 */
#include "core/src/audio/encoder.h"

#include <ogg/ogg.h>
#include <opus/opus.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace talvoro::audio {
namespace {

// A page of 50 packets at 48 kbit/s is about 6000 bytes, so it normally fits and reaches the file
// in one write.
constexpr std::size_t kBufferBytes = 8192;
constexpr std::size_t kPacketBytes = 4000;
constexpr std::size_t kFrameInterleaved = 2 * OggOpusEncoder::kFrameSamples;
constexpr std::uint64_t kGranulePerPacket = 960;  // 20 ms at 48 kHz, the granule rate of every Ogg Opus stream
constexpr char kVendor[] = "talvoro-desktop";

// Stores byte by byte, so the order is little-endian on any host: 312 is 0x0138 and becomes 38 01.
void put_le16(std::byte* p, std::uint16_t v) {
  p[0] = std::byte(v & 0xff);
  p[1] = std::byte(v >> 8);
}
void put_le32(std::byte* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::byte((v >> (8 * i)) & 0xff);
}

std::uint32_t random_serial() {
  // sodium_init is idempotent and thread-safe; its failure leaves the system
  // random source in place, which randombytes_buf then uses.
  if (sodium_init() < 0) {
    // randombytes_buf falls back to the system source by itself.
  }
  std::array<unsigned char, 4> b{};
  randombytes_buf(b.data(), b.size());
  // Widened before the shift, since an unsigned char promotes to int, where 0x80 << 24 does not
  // fit.
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

}  // namespace

Result<std::unique_ptr<OutputFile>> open_encoder_output(FileSystem& files, const std::filesystem::path& path) {
  auto out = files.open_output(path);
  if (!out) return fail("buat berkas ogg: " + out.error().message);
  return out;
}

// Owns the libogg and Opus handles, so an early return from create releases just what was set up
// by then.
struct OggOpusEncoder::State {
  std::unique_ptr<OutputFile> out;
  std::vector<std::byte> buffer;  // the 8192-byte write buffer
  ogg_stream_state os{};
  bool os_ready = false;
  OpusEncoder* opus = nullptr;
  // Interleaved samples not yet encoded; fewer than 640 remain after a push that succeeds.
  std::vector<std::int16_t> pending;
  std::array<unsigned char, kPacketBytes> packet{};
  // In 16 kHz samples per channel; pre_skip is the same delay in 48 kHz units.
  std::uint64_t lookahead = 0;
  std::uint64_t pre_skip = 0;
  std::uint64_t last_granule = 0;
  // Counts audio packets only, while packetno includes the two headers, so the first audio packet
  // has number 2.
  std::uint64_t packets = 0;
  std::int64_t packetno = 0;
  // Sample pairs pushed by the caller, without the silence finish adds; the final granule is
  // derived from it.
  std::uint64_t input_frames = 0;
  std::uint32_t serial = 0;
  bool closed = false;

  ~State() {
    // Whatever is buffered still reaches the file when the writer goes away.
    if (out) (void)flush_buffer();
    if (os_ready) ogg_stream_clear(&os);
    if (opus) opus_encoder_destroy(opus);
  }

  // Empties the buffer even when the write fails, so those bytes are not retried and the next page
  // starts on an empty buffer.
  Status flush_buffer() {
    if (buffer.empty()) return {};
    Status st = out->write(buffer);
    buffer.clear();
    return st;
  }

  Status buffered_write(const unsigned char* data, long len) {
    const auto* p = reinterpret_cast<const std::byte*>(data);
    const auto n = static_cast<std::size_t>(len);
    if (buffer.size() + n > kBufferBytes) {
      Status st = flush_buffer();
      if (!st) return st;
    }
    // Writing past the buffer keeps the byte order: with n this large, the check above has already
    // flushed anything that was waiting.
    if (n >= kBufferBytes) return out->write({p, n});
    buffer.insert(buffer.end(), p, p + n);
    return {};
  }

  // Moves every complete page out of the stream into the buffer. A page holds
  // at most 255 lacing values; a second of packets that needs more continues
  // on a following page, which libogg marks as continued.
  Status write_pages() {
    ogg_page og;
    // The large fill value keeps a second of audio on one page; a plain ogg_stream_flush starts
    // splitting at about 4096 bytes. It returns 0 once no packet waits, so a repeated call writes
    // nothing.
    while (ogg_stream_flush_fill(&os, &og, 255 * 255) != 0) {
      Status st = buffered_write(og.header, og.header_len);
      if (st) st = buffered_write(og.body, og.body_len);
      if (!st) return st;
    }
    return {};
  }

  // libogg copies the data, so the caller may reuse its array at once. A page takes the granule of
  // the last packet that ends on it.
  Status packet_in(unsigned char* data, std::size_t len, std::uint64_t granule, bool bos, bool eos) {
    ogg_packet op{};
    op.packet = data;
    op.bytes = static_cast<long>(len);
    op.b_o_s = bos ? 1 : 0;
    op.e_o_s = eos ? 1 : 0;
    op.granulepos = static_cast<ogg_int64_t>(granule);
    op.packetno = packetno++;
    if (ogg_stream_packetin(&os, &op) != 0) return fail("ogg_stream_packetin gagal");
    return {};
  }
};

OggOpusEncoder::OggOpusEncoder(std::unique_ptr<State> s) : s_(std::move(s)) {}
OggOpusEncoder::~OggOpusEncoder() = default;

Result<std::unique_ptr<OggOpusEncoder>> OggOpusEncoder::create(std::unique_ptr<OutputFile> out) {
  auto s = std::make_unique<State>();
  s->out = std::move(out);
  s->buffer.reserve(kBufferBytes);
  s->serial = random_serial();

  int err = OPUS_OK;
  s->opus = opus_encoder_create(static_cast<opus_int32>(kSampleRate), 2, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || s->opus == nullptr) {
    s->opus = nullptr;
    return fail(std::string("init opus encoder: ") + opus_strerror(err));
  }
  err = opus_encoder_ctl(s->opus, OPUS_SET_BITRATE(48000));
  if (err == OPUS_OK) err = opus_encoder_ctl(s->opus, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_int32 lookahead = 0;
  if (err == OPUS_OK) err = opus_encoder_ctl(s->opus, OPUS_GET_LOOKAHEAD(&lookahead));
  if (err != OPUS_OK) return fail(std::string("init opus encoder: ") + opus_strerror(err));
  // At least 1, so finish always has a sample left for the closing frame. A lookahead of 104 gives
  // a pre-skip of 312.
  s->lookahead = static_cast<std::uint64_t>(std::max<opus_int32>(1, lookahead));
  s->pre_skip = 3 * s->lookahead;

  if (ogg_stream_init(&s->os, static_cast<int>(s->serial)) != 0) return fail("tulis OpusHead: ogg_stream_init gagal");
  s->os_ready = true;

  std::array<std::byte, 19> head{};
  std::memcpy(head.data(), "OpusHead", 8);
  head[8] = std::byte{1};
  head[9] = std::byte{2};
  put_le16(&head[10], static_cast<std::uint16_t>(s->pre_skip));
  put_le32(&head[12], kSampleRate);
  put_le16(&head[16], 0);
  head[18] = std::byte{0};
  Status st = s->packet_in(reinterpret_cast<unsigned char*>(head.data()), head.size(), 0, true, false);
  // Flushed before the next packet goes in, because Ogg Opus wants the identification header alone
  // on the first page and audio to start on a fresh page after the tags.
  if (st) st = s->write_pages();
  if (!st) return fail("tulis OpusHead: " + st.error().message);

  // Leaves out the terminating NUL: 15 bytes, which makes the tags packet 8 + 4 + 15 + 4 = 31
  // bytes.
  constexpr std::size_t vendor_len = sizeof kVendor - 1;
  std::array<std::byte, 8 + 4 + vendor_len + 4> tags{};
  std::memcpy(tags.data(), "OpusTags", 8);
  put_le32(&tags[8], vendor_len);
  std::memcpy(&tags[12], kVendor, vendor_len);
  put_le32(&tags[12 + vendor_len], 0);
  st = s->packet_in(reinterpret_cast<unsigned char*>(tags.data()), tags.size(), 0, false, false);
  if (st) st = s->write_pages();
  if (!st) return fail("tulis OpusTags: " + st.error().message);

  st = s->flush_buffer();
  if (!st) return fail("flush header ogg: " + st.error().message);

  // Room for a whole block pair beside a partial frame, so pushes of 100 ms
  // blocks never allocate.
  s->pending.reserve(kFrameInterleaved + 2 * 1600);
  return std::unique_ptr<OggOpusEncoder>(new OggOpusEncoder(std::move(s)));
}

Status OggOpusEncoder::push_channels(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
  if (s_->closed) return fail("encoder sudah ditutup");
  const std::size_t n = std::max(a.size(), b.size());
  auto& pending = s_->pending;
  const std::size_t base = pending.size();
  pending.resize(base + 2 * n);
  // Taken after the resize, which may move the storage.
  std::int16_t* dst = pending.data() + base;
  for (std::size_t i = 0; i < n; ++i) {
    dst[2 * i] = i < a.size() ? a[i] : 0;
    dst[2 * i + 1] = i < b.size() ? b[i] : 0;
  }
  s_->input_frames += n;

  std::size_t used = 0;
  Status result;
  while (pending.size() - used >= kFrameInterleaved) {
    const std::span<const std::int16_t> frame(pending.data() + used, kFrameInterleaved);
    // Advanced before the write, so a failed frame is erased with the written ones. With 200
    // samples left over and 3200 new ones, five frames use 3200 and 200 stay.
    used += kFrameInterleaved;
    result = write_frame(frame, false);
    if (!result) break;  // this frame is lost; the rest stays pending
  }
  // Erased once after the loop, because the frame spans point into this storage.
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  return result;
}

Status OggOpusEncoder::write_frame(std::span<const std::int16_t> frame, bool last) {
  State& s = *s_;
  if (s.closed || !s.out) return fail("encoder sudah ditutup");
  if (frame.size() != kFrameInterleaved) return fail("encode opus: ukuran frame salah");
  // Opus takes the frame size per channel, 320, not the 640 interleaved samples.
  const opus_int32 len = opus_encode(s.opus, frame.data(), static_cast<int>(kFrameSamples), s.packet.data(),
                                     static_cast<opus_int32>(s.packet.size()));
  if (len < 0) return fail(std::string("encode opus: ") + opus_strerror(len));
  s.packets += 1;
  const std::uint64_t k = s.packets;
  std::uint64_t granule = k * kGranulePerPacket;
  bool ends_page = (k % kPacketsPerPage) == 0;
  if (last) {
    const std::uint64_t prev = (k - 1) * kGranulePerPacket;
    // Real audio plus pre-skip, so players trim the padding. For 16000 frames k is 51, prev 48000
    // and g 48312, below the packet's full 48960. The bounds on the next line keep the granule
    // above the previous packet's and within this one.
    const std::uint64_t g = 3 * s.input_frames + s.pre_skip;
    granule = g > prev ? std::min(g, k * kGranulePerPacket) : prev + 1;
    ends_page = true;
  }
  s.last_granule = granule;
  Status st = s.packet_in(s.packet.data(), static_cast<std::size_t>(len), granule, false, last);
  if (st && ends_page) st = s.write_pages();
  if (!st) return fail("tulis paket ogg: " + st.error().message);
  if (ends_page) {
    st = s.flush_buffer();
    if (!st) return fail("flush halaman ogg: " + st.error().message);
  }
  return {};
}

// Ends the page under way after the last packet written, as at a page end,
// and writes it out. The next page still ends at the next fiftieth packet.
Status OggOpusEncoder::flush_pages() {
  State& s = *s_;
  // After finish this succeeds without doing anything.
  if (s.closed || !s.out) return {};
  Status st = s.write_pages();
  if (st) st = s.flush_buffer();
  if (!st) return fail("flush halaman ogg: " + st.error().message);
  return {};
}

Status OggOpusEncoder::finish() {
  State& s = *s_;
  if (!s.closed) {
    // The encoder's output lags its input by the lookahead, so this silence pushes out the last
    // real samples.
    s.pending.resize(s.pending.size() + 2 * s.lookahead, 0);
    std::size_t used = 0;
    Status st;
    // Strictly greater, so 1 to 640 samples are left for the end-of-stream frame; exactly 640 go
    // there whole.
    while (s.pending.size() - used > kFrameInterleaved) {
      st = write_frame({s.pending.data() + used, kFrameInterleaved}, false);
      used += kFrameInterleaved;
      if (!st) break;
    }
    if (st) {
      std::array<std::int16_t, kFrameInterleaved> tail{};
      std::copy(s.pending.begin() + static_cast<std::ptrdiff_t>(used), s.pending.end(), tail.begin());
      s.pending.clear();
      st = write_frame(tail, true);
      // Set only once the last frame is written; after a failure the encoder still counts as open.
      if (st) s.closed = true;
    }
    if (!st) {
      s.pending.clear();
      return st;
    }
  }
  // The output is already released, so a second finish succeeds without writing.
  if (!s.out) return {};
  Status st = s.flush_buffer();
  if (st) st = s.out->sync();
  s.out.reset();  // closes the file
  if (!st) return fail("flush ogg: " + st.error().message);
  return {};
}

std::uint32_t OggOpusEncoder::serial() const { return s_->serial; }
std::uint64_t OggOpusEncoder::pre_skip() const { return s_->pre_skip; }
std::uint64_t OggOpusEncoder::packets() const { return s_->packets; }
std::uint64_t OggOpusEncoder::input_frames() const { return s_->input_frames; }
bool OggOpusEncoder::closed() const { return s_->closed; }

}  // namespace talvoro::audio
