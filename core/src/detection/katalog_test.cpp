/*
 * Checks loading, writing and title matching through the catalog's public functions, using the
 * built-in text and small literal documents. For refused documents the start of the message is
 * compared, so the wording after the expected part may change freely. The expected ids, their
 * order and the entry counts are copied from the built-in text and have to be changed together
 * with it.
 */
#include "core/src/detection/katalog.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace talvoro {
namespace {

// The smallest accepted document: the three required keys with empty arrays, and no note.
const char* kMinimal = R"({"versi":1,"aplikasi":[],"rapatWeb":[]})";

// Order is part of the contract, because recognition takes the first program that matches. The
// size assertions come before the indexing so that a shorter list ends the test instead of being
// read past its end.
TEST(Katalog, TheBuiltInCatalogLoadsWithItsEntriesInOrder) {
  auto k = load_catalog(builtin_catalog_text());
  ASSERT_OK(k);
  ASSERT_EQ(k->aplikasi.size(), 13u);
  std::vector<std::string> ids;
  for (const auto& a : k->aplikasi) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"zoom", "teams-baru", "teams-klasik", "webex", "slack", "discord", "lark",
                                           "whatsapp", "chrome", "edge", "firefox", "brave", "opera"}));
  ASSERT_EQ(k->rapat_web.size(), 3u);
  // In the catalog's raw string the escape reaches the JSON parser, while here the compiler turns
  // it into the dash. Equality shows that the parser decoded it.
  EXPECT_EQ(k->rapat_web[0].judul[1], "^meet \u2013 ");
  EXPECT_EQ(k->aplikasi[1].paket, (std::vector<std::string>{"msteams_"}));
  EXPECT_EQ(k->aplikasi[8].jenis, JenisAplikasi::browser);
  EXPECT_TRUE(k->catatan.starts_with("Katalog awal detektor rapat."));
}

// Covers a missing key, wrong types, an unknown kind, broken JSON and an unsupported version. The
// last case shows that an unknown top-level key does not refuse a document.
TEST(Katalog, DocumentsAreCheckedAndNormalised) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {kMinimal, nullptr},
      {R"({"versi":2,"aplikasi":[],"rapatWeb":[]})", "versi katalog 2 tidak didukung"},
      {R"({"versi":1,"aplikasi":[]})", "detectors.json tidak valid: "},
      {R"({"versi":1.0,"aplikasi":[],"rapatWeb":[]})", "detectors.json tidak valid: "},
      {R"({"versi":-1,"aplikasi":[],"rapatWeb":[]})", "detectors.json tidak valid: "},
      {R"({"versi":1,"catatan":5,"aplikasi":[],"rapatWeb":[]})", "detectors.json tidak valid: "},
      {"{nope", "detectors.json tidak valid: "},
      {R"({"versi":1,"aplikasi":[{"id":"x","nama":"X","jenis":"web","exe":[],"paket":[],"judulRapat":[]}],"rapatWeb":[]})",
       "detectors.json tidak valid: "},
      {R"({"versi":1,"aplikasi":[{"id":"x","nama":"X","jenis":"native","exe":[],"paket":[]}],"rapatWeb":[]})",
       "detectors.json tidak valid: "},
      {R"({"versi":1,"aplikasi":[],"rapatWeb":[{"id":"m","nama":"M","judul":[1]}]})", "detectors.json tidak valid: "},
      {R"({"versi":1,"aplikasi":[],"rapatWeb":[],"extra":{"x":1}})", nullptr},
  };
  for (const auto& c : cases) {
    auto k = load_catalog(c.text);
    if (!c.error) {
      EXPECT_TRUE(k.ok()) << c.text;
      continue;
    }
    // Stops the test when a bad document was accepted, since the next line reads the error.
    ASSERT_FALSE(k.ok()) << c.text;
    EXPECT_TRUE(k.error().message.starts_with(c.error)) << c.text << " → " << k.error().message;
  }
  auto no_note = load_catalog(kMinimal);
  ASSERT_OK(no_note);
  EXPECT_EQ(no_note->catatan, "");
}

TEST(Katalog, ExecutableNamesAndPackagePrefixesAreLowerCasedButTitlesKept) {
  auto k = load_catalog(
      R"({"versi":1,"aplikasi":[{"id":"Zoom","nama":"Zoom","jenis":"native","exe":["Zoom.EXE","İX.exe"],
          "paket":["MSTeams_"],"judulRapat":["Zoom Meeting"],"extra":1}],"rapatWeb":[]})");
  ASSERT_OK(k);
  EXPECT_EQ(k->aplikasi[0].exe, (std::vector<std::string>{"zoom.exe", "i\u0307x.exe"}));
  EXPECT_EQ(k->aplikasi[0].paket, (std::vector<std::string>{"msteams_"}));
  EXPECT_EQ(k->aplikasi[0].id, "Zoom");
  EXPECT_EQ(k->aplikasi[0].judul_rapat, (std::vector<std::string>{"Zoom Meeting"}));
}

TEST(Katalog, TheDocumentIsWrittenWithItsKeysInOrderAndReadsBack) {
  auto k = load_catalog(builtin_catalog_text());
  ASSERT_OK(k);
  const auto doc = catalog_to_json(*k);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"versi", "catatan", "aplikasi", "rapatWeb"}));
  keys.clear();
  for (auto it = doc["aplikasi"][0].begin(); it != doc["aplikasi"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "nama", "jenis", "exe", "paket", "judulRapat"}));
  // Goes through text so that writing and parsing are both covered. The names in k are already
  // lower case, so loading them again leaves them unchanged and the two catalogs can be equal.
  auto again = load_catalog(to_compact(doc));
  ASSERT_OK(again);
  EXPECT_EQ(*again, *k);
}

// Pairs near misses with matches: a hyphen against an en dash, an anchored pattern against a title
// that has the words later on, and "| microsoft teams" against a title without the bar.
TEST(Katalog, TitlePatterns) {
  struct Case {
    const char* pattern;
    const char* title;
    bool matches;
  } cases[] = {
      {"^meet \u2013 ", "Meet \u2013 abc-defg-hij", true},
      {"^meet \u2013 ", "Meet - abc-defg-hij", false},
      {"^meet - ", "Meet - abc-defg-hij", true},
      {"^meet - ", "Google Meet - x", false},
      {"| microsoft teams", "Rapat harian | Microsoft Teams", true},
      {"| microsoft teams", "rapat | MICROSOFT TEAMS (baru)", true},
      {"| microsoft teams", "Microsoft Teams", false},
      {"zoom meeting", "ZOOM MEETING", true},
      {"", "apa saja", true},
      {"^", "apa saja", true},
      {"İ", "i\u0307", true},  // full lower-case mapping on both sides
  };
  for (const auto& c : cases) EXPECT_EQ(title_matches(c.pattern, c.title), c.matches) << c.pattern << " / " << c.title;
}

}  // namespace
}  // namespace talvoro
