// Where the participants' audio of a recording really comes from.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace talvoro::audio {

enum class PesertaSumber : std::uint8_t { aplikasi = 0, suara_pc = 1 };

constexpr std::string_view peserta_sumber_text(PesertaSumber s) {
  return s == PesertaSumber::suara_pc ? "suara_pc" : "aplikasi";
}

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
