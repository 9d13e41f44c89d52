#include "core/src/audio/capture_pipeline.h"

#include <algorithm>

namespace talvoro::audio {
namespace {
constexpr std::uint64_t kBlock = Penyelaras::kBlockFrames;
}

CapturePipeline::CapturePipeline(std::int64_t start_100ns, EncoderSink& encoder, LiveSink& live, LevelSink& level)
    : encoder_(encoder),
      live_(live),
      level_(level),
      mic_(platform::kCaptureChannels, platform::kCaptureRate, start_100ns),
      peserta_(platform::kCaptureChannels, platform::kCaptureRate, start_100ns) {
  mic_block_.reserve(kBlock * platform::kCaptureChannels);
  peserta_block_.reserve(kBlock * platform::kCaptureChannels);
}

void CapturePipeline::note_write(Status st) {
  if (!st && !write_error_) write_error_ = st.error();
}

// Both streams are timed on one clock and keep one anchor. A packet that
// comes so long after what its stream holds that the aligner would move that
// stream's anchor means the capture was held up (the program stopped while
// the clock ran on), and the other stream sees the same stretch go by: its
// audio from before the hold-up ends, then what the server kept of it, then
// the present. Moved for one stream alone, the two timelines would part by the
// length of the hold-up, and the padding that keeps a pair together would put
// the moved stream that far ahead of its own audio, dropped as overlap for the
// rest of the recording. So when the other stream has got as far, or near
// enough to fill the rest with silence itself (what the server kept of the
// hold-up has reached it), this stream is padded up to its place on the one
// timeline; otherwise both timelines skip the same stretch, the present
// continuing where the further stream has got to, and what is still to come
// of the skipped stretch is dropped as overlap. A stream that is gone for now
// keeps time the same way, rather than with the hold-up's length of silence.
void CapturePipeline::skip_if_held_up(Penyelaras& stream, Penyelaras& other, std::int64_t t) {
  if (!stream.skips(t)) return;
  if (other.skips(t)) {
    const std::int64_t anchor = stream.anchor_for(t, std::max(stream.frames_written(), other.frames_written()));
    stream.set_anchor(anchor);
    other.set_anchor(anchor);
  }
  stream.pad_until(t);
}

void CapturePipeline::push(Penyelaras& stream, Penyelaras& other, const platform::CapturePacket& p) {
  if (p.time_100ns) skip_if_held_up(stream, other, *p.time_100ns);
  stream.push(p.time_100ns, p.samples);
}

void CapturePipeline::keep_until(Penyelaras& stream, Penyelaras& other, std::int64_t t) {
  skip_if_held_up(stream, other, t);
  stream.pad_until(t);
}

// Takes one pair when both streams hold a block, or pads a stream that lags
// two blocks behind the other (no device, nothing playing) with silence.
bool CapturePipeline::take_pair() {
  const std::uint64_t m = mic_.held_frames();
  const std::uint64_t p = peserta_.held_frames();
  auto pad_to_block = [this](Penyelaras& lagging) {
    const std::uint64_t target = frames_taken_ + kBlock;
    if (target > lagging.frames_written()) lagging.pad_silence(target - lagging.frames_written());
    ++pairs_padded_;
  };
  if (m >= kBlock && p >= kBlock) {
  } else if (m >= 2 * kBlock) {
    pad_to_block(peserta_);
  } else if (p >= 2 * kBlock) {
    pad_to_block(mic_);
  } else {
    return false;
  }
  mic_.take_block_into(mic_block_);
  peserta_.take_block_into(peserta_block_);
  frames_taken_ += kBlock;
  return true;
}

void CapturePipeline::handle_pair(std::span<const float> mic, std::span<const float> peserta) {
  const auto a = mic_resampler_.process(mic);
  const auto b = peserta_resampler_.process(peserta);
  mic_level_ = level_from_pcm(a);
  peserta_level_ = level_from_pcm(b);
  live_.push_pcm_frames(live_offset_, a, b);
  live_offset_ += std::max(a.size(), b.size());
  note_write(encoder_.push_channels(a, b));
}

void CapturePipeline::run_pass(bool paused, std::int64_t now_ms) {
  if (finished_) return;
  // A file cut while paused (the program killed) still holds everything
  // recorded before the pause, not only the seconds whose pages were full.
  if (paused && !was_paused_) note_write(encoder_.flush_pages());
  was_paused_ = paused;
  bool any = false;
  bool last_dropped = false;
  while (take_pair()) {
    any = true;
    if (paused) {
      ++pairs_dropped_;
      last_dropped = true;
      continue;
    }
    last_dropped = false;
    handle_pair(mic_block_, peserta_block_);
  }
  if (any && last_dropped) {
    mic_level_ = 0.0f;
    peserta_level_ = 0.0f;
  }
  if (first_pass_ || now_ms - last_level_ms_ >= kLevelIntervalMs) {
    first_pass_ = false;
    last_level_ms_ = now_ms;
    level_.emit_level(mic_level_, peserta_level_);
  }
}

void CapturePipeline::finish(bool paused) {
  if (finished_) return;
  finished_ = true;
  const std::uint64_t wm = mic_.frames_written();
  const std::uint64_t wp = peserta_.frames_written();
  if (wm < wp) mic_.pad_silence(wp - wm);
  if (wp < wm) peserta_.pad_silence(wm - wp);
  const std::vector<float> rest_mic = mic_.take_all();
  const std::vector<float> rest_peserta = peserta_.take_all();
  if (!paused) {
    const auto a = resample_to_16k_mono(rest_mic);
    const auto b = resample_to_16k_mono(rest_peserta);
    if (!a.empty() || !b.empty()) {
      live_.push_pcm_frames(live_offset_, a, b);
      live_offset_ += std::max(a.size(), b.size());
      note_write(encoder_.push_channels(a, b));
    }
  }
  note_write(encoder_.finish());
}

}  // namespace talvoro::audio
