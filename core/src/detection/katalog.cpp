/*
 * Turns a JSON catalog document into a Katalog and back, and compares window titles with the
 * catalog's patterns. The readers for single fields and entries throw on the first wrong shape,
 * naming the place, such as aplikasi[3]; load_catalog catches this and returns a failed Result.
 * Loading goes in a fixed order: parse, check the shape, check the version, then lower-case the
 * names. The built-in text is ordinary JSON in the same format, so a caller passes it through
 * load_catalog like any other document.
 */
#include "core/src/detection/katalog.h"

#include "core/src/base/unicode.h"

namespace talvoro {
namespace {

// The en dash of Google Meet's second title prefix is written as a JSON
// escape so the text stays ASCII.
constexpr std::string_view kBuiltin = R"json({
  "versi": 1,
  "catatan": "Katalog awal detektor rapat. Pola judul: awalan '^' = harus di awal judul, selain itu = berisi; semua tanpa beda huruf besar/kecil.",
  "aplikasi": [
    {"id": "zoom", "nama": "Zoom", "jenis": "native", "exe": ["zoom.exe"], "paket": [],
     "judulRapat": ["zoom meeting", "zoom workplace", "rapat zoom"]},
    {"id": "teams-baru", "nama": "Microsoft Teams (baru)", "jenis": "native", "exe": ["ms-teams.exe"],
     "paket": ["msteams_"], "judulRapat": ["| microsoft teams"]},
    {"id": "teams-klasik", "nama": "Microsoft Teams (klasik)", "jenis": "native", "exe": ["teams.exe"], "paket": [],
     "judulRapat": ["| microsoft teams"]},
    {"id": "webex", "nama": "Webex", "jenis": "native",
     "exe": ["ciscocollabhost.exe", "webex.exe", "webexmta.exe", "atmgr.exe"], "paket": [], "judulRapat": ["webex"]},
    {"id": "slack", "nama": "Slack (huddle)", "jenis": "native", "exe": ["slack.exe"], "paket": ["slack"],
     "judulRapat": ["huddle"]},
    {"id": "discord", "nama": "Discord", "jenis": "native", "exe": ["discord.exe"], "paket": [], "judulRapat": []},
    {"id": "lark", "nama": "Lark / Feishu", "jenis": "native", "exe": ["lark.exe", "feishu.exe"], "paket": [],
     "judulRapat": []},
    {"id": "whatsapp", "nama": "WhatsApp", "jenis": "native", "exe": ["whatsapp.exe", "whatsapp.root.exe"],
     "paket": ["whatsappdesktop"], "judulRapat": []},
    {"id": "chrome", "nama": "Google Chrome", "jenis": "browser", "exe": ["chrome.exe"], "paket": [], "judulRapat": []},
    {"id": "edge", "nama": "Microsoft Edge", "jenis": "browser", "exe": ["msedge.exe"], "paket": [], "judulRapat": []},
    {"id": "firefox", "nama": "Mozilla Firefox", "jenis": "browser", "exe": ["firefox.exe"], "paket": [], "judulRapat": []},
    {"id": "brave", "nama": "Brave", "jenis": "browser", "exe": ["brave.exe"], "paket": [], "judulRapat": []},
    {"id": "opera", "nama": "Opera", "jenis": "browser", "exe": ["opera.exe"], "paket": [], "judulRapat": []}
  ],
  "rapatWeb": [
    {"id": "google-meet", "nama": "Google Meet", "judul": ["^meet - ", "^meet \u2013 ", "^meet: ", "google meet"]},
    {"id": "teams-web", "nama": "Microsoft Teams (web)", "judul": ["| microsoft teams"]},
    {"id": "zoom-web", "nama": "Zoom (web)", "judul": ["zoom meeting", "zoom workplace"]}
  ]
})json";

// Carries the message from the readers below up to load_catalog. It does not derive from
// std::exception, so a handler for that type would let it pass.
struct Invalid {
  std::string what;
};

// The result refers into obj and must not outlive it. A key whose value is null counts as present
// here; the type check is up to the caller.
const Json& member(const Json& obj, std::string_view key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end()) throw Invalid{std::string(where) + ": kunci \"" + std::string(key) + "\" tidak ada"};
  return *it;
}

std::string text_member(const Json& obj, std::string_view key, std::string_view where) {
  const Json& v = member(obj, key, where);
  if (!v.is_string()) throw Invalid{std::string(where) + ": \"" + std::string(key) + "\" harus teks"};
  return v.get<std::string>();
}

// An empty array is accepted and gives an empty vector, while one item that is not text refuses
// the whole document.
std::vector<std::string> texts_member(const Json& obj, std::string_view key, std::string_view where) {
  const Json& v = member(obj, key, where);
  if (!v.is_array()) throw Invalid{std::string(where) + ": \"" + std::string(key) + "\" harus larik"};
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) throw Invalid{std::string(where) + ": isi \"" + std::string(key) + "\" harus teks"};
    out.push_back(item.get<std::string>());
  }
  return out;
}

const Json& array_member(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key, "katalog");
  if (!v.is_array()) throw Invalid{"katalog: \"" + std::string(key) + "\" harus larik"};
  return v;
}

// The index i serves the error messages alone. Keys that are not asked for here are ignored, so an
// entry may carry extra ones.
Aplikasi read_aplikasi(const Json& v, std::size_t i) {
  const std::string where = "aplikasi[" + std::to_string(i) + "]";
  if (!v.is_object()) throw Invalid{where + " harus objek"};
  Aplikasi a;
  a.id = text_member(v, "id", where);
  a.nama = text_member(v, "nama", where);
  const std::string jenis = text_member(v, "jenis", where);
  // The comparison is exact, so "Native" or "web" is refused instead of falling back to a default.
  if (jenis == "native") {
    a.jenis = JenisAplikasi::native;
  } else if (jenis == "browser") {
    a.jenis = JenisAplikasi::browser;
  } else {
    throw Invalid{where + ": jenis \"" + jenis + "\" tidak dikenal"};
  }
  a.exe = texts_member(v, "exe", where);
  a.paket = texts_member(v, "paket", where);
  a.judul_rapat = texts_member(v, "judulRapat", where);
  return a;
}

RapatWeb read_rapat_web(const Json& v, std::size_t i) {
  const std::string where = "rapatWeb[" + std::to_string(i) + "]";
  if (!v.is_object()) throw Invalid{where + " harus objek"};
  // The order must follow the fields of RapatWeb. A braced list is evaluated left to right, so
  // with several bad fields the first one is reported.
  return RapatWeb{text_member(v, "id", where), text_member(v, "nama", where), texts_member(v, "judul", where)};
}

std::string_view fault_prefix() { return "detectors.json tidak valid: "; }

}  // namespace

Result<Katalog> load_catalog(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(std::string(fault_prefix()) + parsed.error().message);
  const Json& doc = *parsed;
  Katalog k;
  try {
    if (!doc.is_object()) throw Invalid{"dokumen harus objek"};
    const Json& versi = member(doc, "versi", "katalog");
    // A version written as 1.0 or -1 ends here as a shape error and never reaches the comparison
    // with 1 further down.
    const auto v = json_read::as_u32(versi);
    if (!v) throw Invalid{"katalog: \"versi\" harus bilangan bulat 32 bit tak bertanda"};
    k.versi = *v;
    // The note may be left out, which keeps the empty default, but when the key is there its value
    // must be text.
    if (auto it = doc.find("catatan"); it != doc.end()) {
      if (!it->is_string()) throw Invalid{"katalog: \"catatan\" harus teks"};
      k.catatan = it->get<std::string>();
    }
    const Json& aplikasi = array_member(doc, "aplikasi");
    // A throw from an entry abandons the partly filled k, so a caller gets either the complete
    // catalog or an error.
    for (std::size_t i = 0; i < aplikasi.size(); ++i) k.aplikasi.push_back(read_aplikasi(aplikasi[i], i));
    const Json& web = array_member(doc, "rapatWeb");
    for (std::size_t i = 0; i < web.size(); ++i) k.rapat_web.push_back(read_rapat_web(web[i], i));
  } catch (const Invalid& e) {
    return fail(std::string(fault_prefix()) + e.what);
  }
  // This runs after the shape checks. A version 2 document with today's keys gets this message,
  // but one that lacks rapatWeb is reported as malformed. The message carries no fault prefix.
  if (k.versi != 1) return fail("versi katalog " + std::to_string(k.versi) + " tidak didukung");
  // Recognition compares executable names and package prefixes with lower-cased text and does not
  // lower the catalog's side again, so it depends on this step. Title patterns keep their spelling
  // and are lowered when they are matched.
  for (auto& a : k.aplikasi) {
    for (auto& e : a.exe) e = unicode::to_lower(e);
    for (auto& p : a.paket) p = unicode::to_lower(p);
  }
  return k;
}

std::string_view builtin_catalog_text() { return kBuiltin; }

// The keys come out in the order they are assigned here, so moving an assignment changes the
// written document. Unknown keys of a loaded document are not stored in Katalog and so do not
// reappear.
OrderedJson catalog_to_json(const Katalog& k) {
  OrderedJson doc = OrderedJson::object();
  doc["versi"] = k.versi;
  doc["catatan"] = k.catatan;
  OrderedJson aplikasi = OrderedJson::array();
  for (const auto& a : k.aplikasi) {
    OrderedJson o = OrderedJson::object();
    o["id"] = a.id;
    o["nama"] = a.nama;
    o["jenis"] = a.jenis == JenisAplikasi::browser ? "browser" : "native";
    o["exe"] = a.exe;
    o["paket"] = a.paket;
    o["judulRapat"] = a.judul_rapat;
    aplikasi.push_back(std::move(o));
  }
  doc["aplikasi"] = std::move(aplikasi);
  OrderedJson web = OrderedJson::array();
  for (const auto& w : k.rapat_web) {
    OrderedJson o = OrderedJson::object();
    o["id"] = w.id;
    o["nama"] = w.nama;
    o["judul"] = w.judul;
    web.push_back(std::move(o));
  }
  doc["rapatWeb"] = std::move(web);
  return doc;
}

// The anchor counts only as the first character. "^meet - " matches "meet - abc" but not "google
// meet - x". A lone "^" leaves an empty rest and matches any title, as does an empty pattern.
bool title_matches_lowered(std::string_view pattern, std::string_view title) {
  if (pattern.starts_with('^')) return title.starts_with(pattern.substr(1));
  return title.find(pattern) != std::string_view::npos;
}

bool title_matches(std::string_view pattern, std::string_view title) {
  return title_matches_lowered(unicode::to_lower(pattern), unicode::to_lower(title));
}

}  // namespace talvoro
