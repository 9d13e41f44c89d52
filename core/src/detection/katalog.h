// The detector catalog: which programs are meeting programs or web browsers,
// how to recognise them among the programs that use the microphone, and which
// window titles mark a meeting in progress. A copy is built in; the backend's
// copy replaces it in memory for the rest of the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/json.h"
#include "base/result.h"

namespace talvoro {

enum class JenisAplikasi : std::uint8_t { native = 0, browser = 1 };

struct Aplikasi {
  std::string id;
  std::string nama;
  JenisAplikasi jenis = JenisAplikasi::native;
  std::vector<std::string> exe;   // lower case after loading
  std::vector<std::string> paket; // lower case after loading
  std::vector<std::string> judul_rapat;
  bool operator==(const Aplikasi&) const = default;
};

struct RapatWeb {
  std::string id;
  std::string nama;
  std::vector<std::string> judul;
  bool operator==(const RapatWeb&) const = default;
};

struct Katalog {
  std::uint32_t versi = 1;
  std::string catatan;
  std::vector<Aplikasi> aplikasi;
  std::vector<RapatWeb> rapat_web;
  bool operator==(const Katalog&) const = default;
};

// Reads a catalog document: "detectors.json tidak valid: ..." for a document
// of the wrong shape, "versi katalog N tidak didukung" for a version other
// than 1. The `exe` and `paket` entries come back lower-cased.
Result<Katalog> load_catalog(std::string_view text);

// The document text compiled into the program.
std::string_view builtin_catalog_text();

// The catalog as a document, keys in their fixed order.
OrderedJson catalog_to_json(const Katalog& k);

// A pattern beginning with "^" matches a title that begins with the rest,
// any other a title that contains it; both sides compared in lower case.
bool title_matches(std::string_view pattern, std::string_view title);
// The same on texts already lower-cased with the full Unicode mapping.
bool title_matches_lowered(std::string_view lowered_pattern, std::string_view lowered_title);

}  // namespace talvoro
