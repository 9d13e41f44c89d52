/*
 * Works out which meetings are running from the consent entries in use, the process list and the
 * open windows. recognize_meetings matches each such entry to a catalog program, then builds a
 * native or a browser meeting from it. Window titles settle how sure the result is and, for
 * browsers, which service it is; find_capture_pid then picks the process to record. join_windows
 * prepares the window list by adding the executable name, without which a window belongs to no
 * program. The lower-cased titles are shared by all entries of one call.
 */
#include "core/src/detection/recognition.h"

#include <algorithm>
#include <unordered_map>

#include "core/src/base/json_record.h"
#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

// Bounds the climb through parent processes. If the list says 10 is the child of 20 and 20 the
// child of 10, the walk would otherwise never end; with 65 moves from 10 it stops at 20.
constexpr int kMaxClimb = 65;

// Compares exactly, so exe has to be in lower case like the catalog's names after loading.
bool contains(std::span<const std::string> names, std::string_view exe) {
  return std::find(names.begin(), names.end(), exe) != names.end();
}

// The first process of each pid.
std::unordered_map<std::uint32_t, const platform::ProcessEntry*> by_pid(
    const std::vector<platform::ProcessEntry>& processes) {
  // The values point into processes, so that vector must stay alive and unchanged while the map is
  // used. try_emplace leaves an existing pid alone, which is what keeps the first entry.
  std::unordered_map<std::uint32_t, const platform::ProcessEntry*> map;
  map.reserve(processes.size());
  for (const auto& p : processes) map.try_emplace(p.pid, &p);
  return map;
}

// Catalog order decides when several programs fit. The result points into catalog, and null means
// that the entry is no known program.
const Aplikasi* matching_program(const ConsentEntry& entry, const Katalog& catalog, RecognitionOptions options) {
  if (entry.packaged) {
    // Packaged entries are compared by prefix: "MSTeams_abc" becomes "msteams_abc" and fits
    // "msteams_". The options play no part here.
    const std::string name = unicode::to_lower(entry.name);
    for (const auto& a : catalog.aplikasi) {
      for (const auto& prefix : a.paket) {
        if (std::string_view(name).starts_with(prefix)) return &a;
      }
    }
    return nullptr;
  }
  const std::string exe = consent_entry_exe(entry.name, options);
  if (exe.empty()) return nullptr;
  for (const auto& a : catalog.aplikasi) {
    if (contains(a.exe, exe)) return &a;
  }
  return nullptr;
}

// The windows of one recognition, with their titles lower-cased once.
struct Windows {
  // A reference, so the caller's list must outlive this object. The lowered titles are matched to
  // it by index.
  const std::vector<WindowEntry>& list;
  std::vector<std::optional<std::string>> lowered;

  explicit Windows(const std::vector<WindowEntry>& w) : list(w), lowered(w.size()) {}
  // Lowers a title on first use, so windows that belong to no program in use cost nothing. The
  // vector keeps its size, so the returned reference stays valid for the life of this object.
  const std::string& lower(std::size_t i) {
    if (!lowered[i]) lowered[i] = unicode::to_lower(list[i].title);
    return *lowered[i];
  }
  bool owned_by(std::size_t i, const Aplikasi& a) const {
    return list[i].exe && contains(a.exe, *list[i].exe);
  }
};

// An empty pattern list gives false, so a program without title patterns, such as Discord in the
// built-in catalog, stays at medium confidence.
bool any_pattern_matches(const std::vector<std::string>& patterns, const std::string& lowered_title) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    return title_matches_lowered(unicode::to_lower(p), lowered_title);
  });
}

std::string browser_name(const Aplikasi& a) {
  if (a.id == "edge") return "Edge";
  if (a.id == "brave") return "Brave";
  if (a.id == "opera") return "Opera";
  if (a.id == "chrome") return "Chrome";
  if (a.id == "firefox") return "Firefox";
  return a.nama;
}

bool is_teams(std::string_view id) { return id == "teams-baru" || id == "teams-klasik"; }

DetectedMeeting native_meeting(const Aplikasi& a, const ConsentEntry& entry, Windows& windows,
                               const std::vector<platform::ProcessEntry>& processes) {
  std::optional<std::size_t> matched;
  // The first matching window in list order wins. Ownership is tested first, so another program's
  // window with a fitting title is not considered.
  for (std::size_t i = 0; i < windows.list.size() && !matched; ++i) {
    if (windows.owned_by(i, a) && any_pattern_matches(a.judul_rapat, windows.lower(i))) matched = i;
  }
  DetectedMeeting m;
  // The id keeps the two Teams programs apart, while app_id, platform and the shown name treat
  // them as one: "teams-klasik" gives app_id "teams" and the name "Microsoft Teams".
  m.id = a.id;
  m.app_id = is_teams(a.id) ? "teams" : a.id;
  m.platform = canonical_app_id(a.id);
  m.nama = is_teams(a.id) ? "Microsoft Teams" : a.nama;
  m.judul_pil = "Rapat " + m.nama + " terdeteksi";
  m.sumber_jenis = SumberJenis::aplikasi;
  m.kunci = entry.name;
  std::optional<std::uint32_t> preferred;
  if (matched) {
    m.judul_jendela = windows.list[*matched].title;
    preferred = windows.list[*matched].pid;
  }
  m.keyakinan = matched ? Keyakinan::tinggi : Keyakinan::sedang;
  // With a matching window the search starts at its process; without one it relies on the
  // executable names.
  m.pid_rekam = find_capture_pid(processes, a.exe, preferred);
  return m;
}

DetectedMeeting browser_meeting(const Aplikasi& a, const ConsentEntry& entry, Windows& windows,
                                const Katalog& catalog, const std::vector<platform::ProcessEntry>& processes) {
  const std::string browser = browser_name(a);
  DetectedMeeting m;
  m.app_id = a.id;
  m.sumber_jenis = SumberJenis::peramban;
  m.kunci = entry.name;
  // Windows form the outer loop, so window order outranks the order of rapatWeb. The first hit
  // returns, which gives one meeting per entry even when several windows match.
  for (std::size_t i = 0; i < windows.list.size(); ++i) {
    if (!windows.owned_by(i, a)) continue;
    for (const auto& web : catalog.rapat_web) {
      if (!any_pattern_matches(web.judul, windows.lower(i))) continue;
      // For Google Meet in Chrome this gives the id "google-meet@chrome", the platform "meet" and
      // the name "Google Meet di Chrome".
      m.id = web.id + "@" + a.id;
      m.platform = canonical_app_id(web.id);
      m.nama = web.nama + " di " + browser;
      m.judul_pil = "Rapat " + m.nama + " terdeteksi";
      m.keyakinan = Keyakinan::tinggi;
      m.judul_jendela = windows.list[i].title;
      m.pid_rekam = find_capture_pid(processes, a.exe, windows.list[i].pid);
      return m;
    }
  }
  // No title named a known service, but the browser does have an entry in use, so it is still
  // reported, with low confidence and no window title.
  m.id = "browser@" + a.id;
  m.platform = "browser";
  m.nama = browser;
  m.judul_pil = "Rapat di peramban terdeteksi";
  m.keyakinan = Keyakinan::rendah;
  m.pid_rekam = find_capture_pid(processes, a.exe, std::nullopt);
  return m;
}

}  // namespace

std::string_view keyakinan_text(Keyakinan k) {
  switch (k) {
    case Keyakinan::rendah: return "rendah";
    case Keyakinan::tinggi: return "tinggi";
    case Keyakinan::sedang: break;
  }
  return "sedang";
}

OrderedJson detected_meeting_json(const DetectedMeeting& m) {
  OrderedJson o = OrderedJson::object();
  o["id"] = m.id;
  o["app_id"] = m.app_id;
  o["platform"] = m.platform;
  o["nama"] = m.nama;
  o["judul_pil"] = m.judul_pil;
  o["sumber_jenis"] = m.sumber_jenis == SumberJenis::peramban ? "peramban" : "aplikasi";
  o["keyakinan"] = keyakinan_text(m.keyakinan);
  o["kunci"] = m.kunci;
  o["judul_jendela"] = json_record::text_or_null(m.judul_jendela);
  o["pid_rekam"] = json_record::number_or_null(m.pid_rekam);
  return o;
}

// Keeps the order and number of the windows. One whose pid is not in the process list stays in the
// result without an executable name.
std::vector<WindowEntry> join_windows(const std::vector<platform::WindowTitle>& windows,
                                      const std::vector<platform::ProcessEntry>& processes) {
  const auto pids = by_pid(processes);
  std::vector<WindowEntry> out;
  out.reserve(windows.size());
  for (const auto& w : windows) {
    WindowEntry e{w.pid, w.title, std::nullopt};
    if (auto it = pids.find(w.pid); it != pids.end()) e.exe = it->second->exe;
    out.push_back(std::move(e));
  }
  return out;
}

std::string canonical_app_id(std::string_view id) {
  if (id == "zoom-web") return "zoom";
  if (id == "teams-web" || is_teams(id)) return "teams";
  if (id == "google-meet") return "meet";
  return std::string(id);
}

// Finds the topmost process of the program, starting from the preferred pid if it is listed and
// otherwise from a search by name. Returns nothing when neither gives a start.
std::optional<std::uint32_t> find_capture_pid(const std::vector<platform::ProcessEntry>& processes,
                                              std::span<const std::string> names,
                                              std::optional<std::uint32_t> preferred) {
  const auto pids = by_pid(processes);
  const auto of_program = [&](std::uint32_t pid) -> const platform::ProcessEntry* {
    auto it = pids.find(pid);
    return it != pids.end() && contains(names, it->second->exe) ? it->second : nullptr;
  };
  const platform::ProcessEntry* current = nullptr;
  if (preferred) {
    // The name is not checked here. Both callers in this code pass the pid of a window already
    // matched to the program.
    if (auto it = pids.find(*preferred); it != pids.end()) current = it->second;
  }
  if (!current) {
    for (const auto& p : processes) {
      // Skips processes whose parent is also of the program, then keeps the lowest pid. With 40
      // and 30 started from outside and 52 started by 40, 52 is skipped and 30 is chosen.
      if (!contains(names, p.exe) || of_program(p.parent_pid)) continue;
      if (!current || p.pid < current->pid) current = &p;
    }
  }
  if (!current) return std::nullopt;
  for (int moves = 0; moves < kMaxClimb; ++moves) {
    const auto* parent = of_program(current->parent_pid);
    // Stops at the first parent outside the program, or at a process listed as its own parent. A
    // preferred 52 under 40 thus moves up to 40.
    if (!parent || parent->pid == current->pid) break;
    current = parent;
  }
  return current->pid;
}

std::string consent_entry_exe(std::string_view name, RecognitionOptions options) {
  // Takes what follows the last "#" or backslash: "C:#Apps#Zoom.exe" gives "zoom.exe". A name with
  // neither is used whole, and one ending in a separator gives an empty text, which matches no
  // program.
  const auto cut = name.find_last_of("#\\");
  std::string file = unicode::to_lower(cut == std::string_view::npos ? name : name.substr(cut + 1));
  return options.append_exe_suffix ? linux_catalog_exe(file) : file;
}

std::string linux_catalog_exe(std::string_view file) {
  if (file.empty()) return {};
  static constexpr std::pair<std::string_view, std::string_view> kBrowserBuilds[] = {
      {"firefox-esr", "firefox"},
      {"chromium", "chrome"},
      {"chromium-browser", "chrome"},
  };
  // Maps browser builds to the catalog's name by comparing the whole lower-case name: "chromium"
  // gives "chrome.exe", while "zoom" is not listed and becomes "zoom.exe".
  for (const auto& [build, catalog] : kBrowserBuilds) {
    if (file == build) return std::string(catalog) + ".exe";
  }
  return std::string(file) + ".exe";
}

std::vector<DetectedMeeting> recognize_meetings(const std::vector<ConsentEntry>& entries,
                                                const std::vector<platform::ProcessEntry>& processes,
                                                const std::vector<WindowEntry>& windows, const Katalog& catalog,
                                                RecognitionOptions options) {
  Windows joined(windows);
  std::vector<DetectedMeeting> out;
  for (const auto& entry : entries) {
    if (!entry.in_use()) continue;
    const Aplikasi* a = matching_program(entry, catalog, options);
    if (!a) continue;
    out.push_back(a->jenis == JenisAplikasi::browser ? browser_meeting(*a, entry, joined, catalog, processes)
                                                     : native_meeting(*a, entry, joined, processes));
  }
  // Higher confidence comes first, then the name in byte order. The sort is stable, so meetings
  // equal in both keep the order of their entries.
  std::stable_sort(out.begin(), out.end(), [](const DetectedMeeting& x, const DetectedMeeting& y) {
    if (x.keyakinan != y.keyakinan) return x.keyakinan > y.keyakinan;
    return x.nama < y.nama;
  });
  return out;
}

}  // namespace talvoro
