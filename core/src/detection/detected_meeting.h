// A meeting that detection found in a desktop program or a browser, as the
// recording start reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvoro {

struct RecordingMeeting {
  std::string id;
  std::string app_id;
  std::optional<std::string> platform;
  std::string nama;
  std::optional<std::string> kunci;
  std::optional<std::uint32_t> pid_rekam;
  std::string sumber_jenis;  // "aplikasi" or "peramban"
};

}  // namespace talvoro
