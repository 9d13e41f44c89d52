// The stream aligner: places timestamped capture packets on one stream's
// timeline, filling short gaps with silence and dropping audio that overlaps
// what is already there, so two streams captured on one clock stay in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace talvoro::audio {

class Penyelaras {
 public:
  // `anchor` is the stream's time zero on the capture clock (100-ns units).
  // `channels` and `sample_rate` must not be 0.
  Penyelaras(std::uint64_t channels, std::uint32_t sample_rate, std::int64_t anchor);

  // Places a packet: a trailing partial frame is dropped; without a time it
  // goes right after what is held; a gap of up to 10 s is filled with silence,
  // a longer one moves the anchor instead; drift within 10 ms is absorbed.
  void push(std::optional<std::int64_t> time_100ns, std::span<const float> samples);
  void append(std::span<const float> samples);
  void pad_silence(std::uint64_t frames);
  // Silence up to the moment `time_100ns` of this stream's timeline, when
  // that lies past what is written: a stream that is gone for now keeps time.
  void pad_until(std::int64_t time_100ns);

  // Whether a packet timed `time_100ns` lies so far past what is written that
  // `push` would move the anchor instead of padding the gap.
  bool skips(std::int64_t time_100ns) const;
  // The anchor on which `time_100ns` falls on `frame`, or 0 when that is negative.
  std::int64_t anchor_for(std::int64_t time_100ns, std::uint64_t frame) const;
  // Later packets are placed from `anchor`; what is written stays.
  void set_anchor(std::int64_t anchor) { anchor_ = anchor; }

  // Removes min(held, 4800) frames from the front.
  std::vector<float> take_block();
  // The same into `out` (resized, capacity reused).
  void take_block_into(std::vector<float>& out);
  // Removes everything held.
  std::vector<float> take_all();

  std::uint64_t held_frames() const { return held_ / channels_; }
  std::uint64_t frames_written() const { return frames_written_; }
  std::int64_t anchor() const { return anchor_; }
  std::uint64_t channels() const { return channels_; }

  static constexpr std::uint64_t kBlockFrames = 4800;
  // The longest gap filled with silence.
  static constexpr std::int64_t kMaxGapSeconds = 10;

 private:
  void take_front(std::size_t samples, float* dst);
  void make_room(std::size_t samples);

  // Held samples are buf_[begin_, begin_ + held_); the space before begin_ is
  // reclaimed by moving the rest down, so steady use never allocates.
  std::vector<float> buf_;
  std::size_t begin_ = 0;
  std::size_t held_ = 0;
  std::uint64_t channels_;
  std::int64_t anchor_;
  std::uint64_t frames_written_ = 0;
  std::uint32_t sample_rate_;
};

}  // namespace talvoro::audio
