/*
 * Converts the settings record to and from JSON and loads and saves it. Reading checks the
 * encoding, parses the text, then fills a default record member by member through read_member; a
 * bad value throws Invalid, which parse_pengaturan turns into a failed result. load_settings
 * replaces such a failure with the defaults, so a half-read record never reaches its caller.
 * Saving and the compact form share pengaturan_to_json, which fixes the key order.
 */
#include "core/src/settings/pengaturan.h"

#include <array>

#include "core/src/base/atomic_json.h"
#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

// The position is part of the format: it selects the case in read_member and the element in the
// array form. Reordering this table without the switch would read values into the wrong members.
constexpr std::array<std::string_view, 15> kKeys = {
    "mik_id",          "sumber_peserta",       "deteksi_bawaan",    "deteksi_per_aplikasi",
    "deteksi_jeda_sampai_ms", "autostart",     "pintasan_rekam",    "simpan_lokal_7_hari",
    "ingatkan_peserta", "selalu_live",         "onboarding_selesai", "pembaruan_otomatis",
    "kanal_pembaruan", "versi_terakhir_dilihat", "versi_dinotifikasi",
};

struct Invalid {};

// Turns an empty optional into Invalid, so readers can be chained without checking each step.
template <class T>
T require(std::optional<T> v) {
  if (!v) throw Invalid{};
  return std::move(*v);
}

// Null is a valid value here and clears the member; a value that is neither null nor a string
// throws.
std::optional<std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return require(json_read::as_string(v));
}

// The parsers compare names exactly, so "Stabil" is rejected where "stabil" is accepted.
template <class E>
E read_enum(const Json& v, std::optional<E> (*parse)(std::string_view)) {
  const std::string name = require(json_read::as_string(v));
  return require(parse(name));
}

// Reads member `index` of the table into `p`; throws Invalid on a bad value.
void read_member(Pengaturan& p, std::size_t index, const Json& v) {
  switch (index) {
    case 0: p.mik_id = read_optional_text(v); break;
    case 1: p.sumber_peserta = read_enum(v, parse_sumber_peserta); break;
    case 2: p.deteksi_bawaan = read_enum(v, parse_detection_mode); break;
    case 3: {
      if (!v.is_object()) throw Invalid{};
      std::map<std::string, DetectionMode> rules;
      // One unknown mode throws out of the loop and fails the whole read, not just that program's
      // rule.
      for (const auto& [key, mode] : v.items()) rules[key] = read_enum(mode, parse_detection_mode);
      p.deteksi_per_aplikasi = std::move(rules);
      break;
    }
    case 4:
      // Null means no pause. No range is checked, so a negative number such as -5 is kept as it
      // is.
      p.deteksi_jeda_sampai_ms =
          v.is_null() ? std::nullopt : std::optional<std::int64_t>(require(json_read::as_i64(v)));
      break;
    case 5: p.autostart = require(json_read::as_bool(v)); break;
    case 6: p.pintasan_rekam = require(json_read::as_string(v)); break;
    case 7: p.simpan_lokal_7_hari = require(json_read::as_bool(v)); break;
    case 8: p.ingatkan_peserta = require(json_read::as_bool(v)); break;
    case 9: p.selalu_live = require(json_read::as_bool(v)); break;
    case 10: p.onboarding_selesai = require(json_read::as_bool(v)); break;
    case 11: p.pembaruan_otomatis = require(json_read::as_bool(v)); break;
    case 12: p.kanal_pembaruan = read_enum(v, parse_kanal_pembaruan); break;
    case 13: p.versi_terakhir_dilihat = read_optional_text(v); break;
    case 14: p.versi_dinotifikasi = read_optional_text(v); break;
    // Not reached from parse_pengaturan, whose loops both stop at the size of kKeys.
    default: break;
  }
}

}  // namespace

std::optional<PesertaSumber> parse_sumber_peserta(std::string_view name) {
  if (name == "aplikasi_rapat") return PesertaSumber::aplikasi;
  if (name == "suara_pc") return PesertaSumber::suara_pc;
  return std::nullopt;
}

std::optional<DetectionMode> parse_detection_mode(std::string_view name) {
  if (name == "tanya") return DetectionMode::tanya;
  if (name == "otomatis") return DetectionMode::otomatis;
  if (name == "abaikan") return DetectionMode::abaikan;
  return std::nullopt;
}

std::optional<KanalPembaruan> parse_kanal_pembaruan(std::string_view name) {
  if (name == "beta") return KanalPembaruan::beta;
  if (name == "stabil") return KanalPembaruan::stabil;
  return std::nullopt;
}

std::string_view serialize_sumber_peserta(PesertaSumber v) {
  return v == PesertaSumber::suara_pc ? "suara_pc" : "aplikasi_rapat";
}

std::string_view serialize_detection_mode(DetectionMode v) {
  switch (v) {
    case DetectionMode::tanya: return "tanya";
    case DetectionMode::otomatis: return "otomatis";
    default: return "abaikan";
  }
}

std::string_view serialize_kanal_pembaruan(KanalPembaruan v) {
  return v == KanalPembaruan::stabil ? "stabil" : "beta";
}

Pengaturan default_pengaturan() { return Pengaturan{}; }

OrderedJson pengaturan_to_json(const Pengaturan& p) {
  const auto opt = [](const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); };
  OrderedJson rules = OrderedJson::object();
  // The std::map yields its keys in byte order, so the output doesn't depend on the order in which
  // rules were added.
  for (const auto& [key, mode] : p.deteksi_per_aplikasi) rules[key] = serialize_detection_mode(mode);
  // Keys come out in the order they are assigned below, which has to match kKeys for the written
  // text to keep its fixed layout.
  OrderedJson j = OrderedJson::object();
  j["mik_id"] = opt(p.mik_id);
  j["sumber_peserta"] = serialize_sumber_peserta(p.sumber_peserta);
  j["deteksi_bawaan"] = serialize_detection_mode(p.deteksi_bawaan);
  j["deteksi_per_aplikasi"] = std::move(rules);
  j["deteksi_jeda_sampai_ms"] =
      p.deteksi_jeda_sampai_ms ? OrderedJson(*p.deteksi_jeda_sampai_ms) : OrderedJson(nullptr);
  j["autostart"] = p.autostart;
  j["pintasan_rekam"] = p.pintasan_rekam;
  j["simpan_lokal_7_hari"] = p.simpan_lokal_7_hari;
  j["ingatkan_peserta"] = p.ingatkan_peserta;
  j["selalu_live"] = p.selalu_live;
  j["onboarding_selesai"] = p.onboarding_selesai;
  j["pembaruan_otomatis"] = p.pembaruan_otomatis;
  j["kanal_pembaruan"] = serialize_kanal_pembaruan(p.kanal_pembaruan);
  j["versi_terakhir_dilihat"] = opt(p.versi_terakhir_dilihat);
  j["versi_dinotifikasi"] = opt(p.versi_dinotifikasi);
  return j;
}

Result<Pengaturan> parse_pengaturan(std::string_view text) {
  // Checked before parsing, so a stray byte inside a string fails the read instead of ending up in
  // a member.
  if (!is_valid_utf8(text)) return fail("pengaturan: bukan UTF-8");
  // A table key given twice fails the read; inside deteksi_per_aplikasi the
  // last rule wins, and unknown keys are skipped however often they appear.
  ParseOptions options;
  options.reject_duplicate_keys = true;
  options.duplicates_top_level_only = true;
  // Limits the duplicate check to known keys: a repeated "autostart" fails, a repeated "tema"
  // doesn't.
  options.duplicate_matters = [](std::string_view key) {
    for (auto k : kKeys) {
      if (k == key) return true;
    }
    return false;
  };
  auto parsed = parse_json(text, options);
  if (!parsed) return fail(std::move(parsed).error());
  const Json& root = *parsed;
  Pengaturan p;
  try {
    if (root.is_object()) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // A missing key leaves the default already in p, so a text with just "autostart" changes
        // that one member.
        auto it = root.find(kKeys[i]);
        if (it != root.end()) read_member(p, i, *it);
      }
      return p;
    }
    if (root.is_array()) {
      // In the array form, values go by position: ["mic-9", "suara_pc"] sets mik_id and
      // sumber_peserta and leaves the other 13 at their defaults. Elements past the fifteenth are
      // ignored.
      for (std::size_t i = 0; i < root.size() && i < kKeys.size(); ++i) read_member(p, i, root[i]);
      return p;
    }
  } catch (const Invalid&) {
    return fail("pengaturan: nilai tidak valid");
  }
  return fail("pengaturan: bukan objek");
}

Pengaturan load_settings(FileSystem& files, const fs::path& path) {
  auto text = files.read_file(path);
  // A missing or unreadable file and a rejected text end the same way, and the caller can't tell
  // them apart from saved defaults.
  if (!text) return default_pengaturan();
  auto parsed = parse_pengaturan(*text);
  return parsed ? std::move(parsed).value() : default_pengaturan();
}

Status save_settings(FileSystem& files, const fs::path& path, const Pengaturan& p) {
  // Only members of the record are written, so unknown keys in the old file are gone after a save.
  return save_json_atomic(files, path, to_pretty(pengaturan_to_json(p)));
}

std::string serialize_pengaturan(const Pengaturan& p) { return to_compact(pengaturan_to_json(p)); }

KanalPembaruan channel_from_build_text(std::string_view text) {
  // The whole trimmed, lowercased text must match: "  STABLE \n" gives stabil, while "stable-ish",
  // like an empty text, falls back to beta.
  const std::string t = unicode::to_lower(unicode::trim(text));
  return (t == "stabil" || t == "stable") ? KanalPembaruan::stabil : KanalPembaruan::beta;
}

}  // namespace talvoro
