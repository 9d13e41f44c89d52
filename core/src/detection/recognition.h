// Recognition: which programs holding the microphone are meeting programs or
// browsers of the catalog, described as detected meetings in list order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/json.h"
#include "core/src/detection/consent.h"
#include "core/src/detection/katalog.h"
#include "platform/api/process_list.h"

namespace talvoro {

enum class SumberJenis : std::uint8_t { aplikasi = 0, peramban = 1 };
enum class Keyakinan : std::uint8_t { rendah = 0, sedang = 1, tinggi = 2 };
std::string_view keyakinan_text(Keyakinan k);

struct DetectedMeeting {
  std::string id;
  std::string app_id;
  std::string platform;
  std::string nama;
  std::string judul_pil;
  SumberJenis sumber_jenis = SumberJenis::aplikasi;
  Keyakinan keyakinan = Keyakinan::sedang;
  std::string kunci;
  std::optional<std::string> judul_jendela;
  std::optional<std::uint32_t> pid_rekam;
  bool operator==(const DetectedMeeting&) const = default;
};

// Keys in their fixed order, absent values as null.
OrderedJson detected_meeting_json(const DetectedMeeting& m);

// One window joined with the process list: the owner's executable name, or
// none when no process has its pid.
struct WindowEntry {
  std::uint32_t pid = 0;
  std::string title;
  std::optional<std::string> exe;
};
std::vector<WindowEntry> join_windows(const std::vector<platform::WindowTitle>& windows,
                                      const std::vector<platform::ProcessEntry>& processes);

// "zoom-web" → "zoom"; the Teams ids → "teams"; "google-meet" → "meet";
// any other id stays.
std::string canonical_app_id(std::string_view id);

// The topmost process of a program (its executables' `names`): from the
// preferred pid when it is listed, else from the lowest-pid process whose
// parent is not the same program, climbing through parents of the same
// program. None without a candidate.
std::optional<std::uint32_t> find_capture_pid(const std::vector<platform::ProcessEntry>& processes,
                                              std::span<const std::string> names,
                                              std::optional<std::uint32_t> preferred);

struct RecognitionOptions {
  // Executables named without the ".exe" of the catalog's names (Linux): a
  // desktop entry's file name is compared with ".exe" added, as the process
  // list already reports it.
  bool append_exe_suffix = false;
};

// The desktop program's file name of a consent entry name: "#" read as a path
// separator, the last component, lower-cased (as `linux_catalog_exe` names it
// when ".exe" is to be added).
std::string consent_entry_exe(std::string_view name, RecognitionOptions options);

// The catalog's name of a Linux executable's lower-cased file name: with
// ".exe" added, and Debian's own builds of the catalog's browsers under the
// names of the builds they come from ("firefox-esr" is "firefox.exe",
// "chromium" is "chrome.exe"). Empty for an empty name.
std::string linux_catalog_exe(std::string_view file);

// The meetings of the entries in use, sorted: higher confidence first, then
// `nama` by bytes, then the entries' order.
std::vector<DetectedMeeting> recognize_meetings(const std::vector<ConsentEntry>& entries,
                                                const std::vector<platform::ProcessEntry>& processes,
                                                const std::vector<WindowEntry>& windows, const Katalog& catalog,
                                                RecognitionOptions options = {});

}  // namespace talvoro
