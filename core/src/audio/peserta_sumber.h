// Where the participants' audio comes from: the meeting program alone or
// everything the PC plays. The one type of the setting, the recordings index,
// the recording state and the capture; each writes its own text.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace talvoro {

enum class PesertaSumber : std::uint8_t { aplikasi = 0, suara_pc = 1 };

// "aplikasi" or "suara_pc", as the index and the events write it.
constexpr std::string_view peserta_sumber_text(PesertaSumber s) {
  return s == PesertaSumber::suara_pc ? "suara_pc" : "aplikasi";
}
constexpr std::optional<PesertaSumber> parse_peserta_sumber(std::string_view text) {
  if (text == "aplikasi") return PesertaSumber::aplikasi;
  if (text == "suara_pc") return PesertaSumber::suara_pc;
  return std::nullopt;
}

}  // namespace talvoro

namespace talvoro::audio {

// The participants' source cell of a running recording: written by the
// participants' capture thread, read by the level event.
class PesertaSumberCell {
 public:
  explicit PesertaSumberCell(PesertaSumber initial) : value_(initial) {}
  void set(PesertaSumber s) {
    std::lock_guard lock(m_);
    value_ = s;
  }
  PesertaSumber get() const {
    std::lock_guard lock(m_);
    return value_;
  }
  // Runs `f(value)` with the cell locked (the level event is sent so).
  template <class F>
  void with(F&& f) const {
    std::lock_guard lock(m_);
    f(value_);
  }

 private:
  mutable std::mutex m_;
  PesertaSumber value_;
};

}  // namespace talvoro::audio
