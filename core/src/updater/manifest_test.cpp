/*
 * Table-driven checks of how a manifest address is formed, how a manifest document is read and how
 * its contents become an offer. Each table row carries a name or input plus the expected result,
 * and a loop feeds it to the function under test, printing the row's label on a mismatch. The
 * evaluation tests skip parsing: the helper `manifest` builds a valid record in memory and each
 * case spoils one part of it. Error texts are compared word for word where they matter, so
 * changing a message or the order of the checks breaks these tests.
 */
#include "core/src/updater/manifest.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"

namespace talvoro::updater {
namespace {

// The one platform the helper `manifest` fills in, and the target passed to each call here. It
// also appears as a path segment in the expected endpoint addresses.
constexpr std::string_view kTarget = "linux-x86_64";

struct EndpointCase {
  const char* base;
  KanalPembaruan channel;
  const char* expected;  // the address, or the error text
};

// The addresses agree with Node's WHATWG URL (new URL(text).href).
TEST(UpdateEndpoint, FormsTheChannelAddressFromTheBase) {
  const std::vector<EndpointCase> cases = {
      {"https://unduh.talvoro.id", KanalPembaruan::beta, "https://unduh.talvoro.id/linux-x86_64/beta/latest.json"},
      {" https://Unduh.Talvoro.ID/// ", KanalPembaruan::stabil,
       "https://unduh.talvoro.id/linux-x86_64/stabil/latest.json"},
      {"https://unduh.talvoro.id:443/rilis", KanalPembaruan::beta,
       "https://unduh.talvoro.id/rilis/linux-x86_64/beta/latest.json"},
      {"https://127.0.0.1:4433", KanalPembaruan::stabil, "https://127.0.0.1:4433/linux-x86_64/stabil/latest.json"},
      {"https://cdn.example/tetap.json", KanalPembaruan::beta, "https://cdn.example/tetap.json"},
      {"https://cdn.example/tetap.json/", KanalPembaruan::stabil, "https://cdn.example/tetap.json"},
      {"https://cdn.example/tetap.JSON", KanalPembaruan::beta,
       "https://cdn.example/tetap.JSON/linux-x86_64/beta/latest.json"},
      {"https://cdn.example/{{channel}}/x/{{channel}}.json", KanalPembaruan::stabil,
       "https://cdn.example/stabil/x/stabil.json"},
      {"https://cdn.example/a/../{{channel}}", KanalPembaruan::beta, "https://cdn.example/beta"},
      {"", KanalPembaruan::beta, "Endpoint pembaruan kosong."},
      {"  ///  ", KanalPembaruan::beta, "Endpoint pembaruan kosong."},
      {"http://unduh.talvoro.id", KanalPembaruan::beta, "Endpoint pembaruan wajib memakai HTTPS."},
      {"ftp://unduh.talvoro.id", KanalPembaruan::beta, "Endpoint pembaruan wajib memakai HTTPS."},
      {"unduh.talvoro.id", KanalPembaruan::beta, "URL pembaruan tidak valid."},
      {"https://", KanalPembaruan::beta, "https://linux-x86_64/beta/latest.json"},
      {"https://{{channel}}", KanalPembaruan::beta, "https://beta/"},
      {"https://a b", KanalPembaruan::beta, "URL pembaruan tidak valid."},
  };
  for (const auto& c : cases) {
    const auto got = update_endpoint_for_channel(c.base, kTarget, c.channel);
    // Address and error text share one expected column, so a row that fails with the right message
    // passes just like one that yields the right address.
    EXPECT_EQ(got ? *got : got.error().message, c.expected) << '"' << c.base << '"';
  }
}

// The order of the checks is visible in the messages: an address must parse first, then have the
// https scheme.
TEST(ValidateUpdateEndpoint, NormalisesAndChecksInOrder) {
  // White space is trimmed, scheme and host become lower case, the non-default port stays and an
  // empty path becomes "/".
  EXPECT_EQ(*validate_update_endpoint(" HTTPS://A.b:8443 "), "https://a.b:8443/");
  // The literal holds a single backslash, which the URL standard treats as "/" in an https
  // address.
  EXPECT_EQ(*validate_update_endpoint("https://a.b\\x"), "https://a.b/x");
  EXPECT_EQ(validate_update_endpoint("not a url").error().message, "URL pembaruan tidak valid.");
  EXPECT_EQ(validate_update_endpoint("http://a.b/").error().message, "Endpoint pembaruan wajib memakai HTTPS.");
  // This text parses as a URL without a host, yet the scheme error is the one reported, so the
  // scheme is checked before the host.
  EXPECT_EQ(validate_update_endpoint("talvoro:x").error().message, "Endpoint pembaruan wajib memakai HTTPS.");
}

struct ParseCase {
  const char* name;
  const char* body;
  bool valid;
};

// Null is accepted for the optional texts `notes` and `min_version`, but not for `version`,
// `wajib`, `platforms` or a platform's `url`. `wajib` may be left out, as in the minimal row, but
// when present it must be a real boolean: the text "true" is refused. A repeated key fails at the
// top level, among the targets and inside a platform entry, even when both entries are identical.
TEST(ParseManifest, IsStrictAboutKeysAndTypes) {
  const std::vector<ParseCase> cases = {
      {"minimal", R"({"version":"1.0.0"})", true},
      {"all keys and unknown ones",
       R"({"version":"1.0.0","notes":null,"pub_date":"2026-01-01","channel":"beta","min_version":null,
           "wajib":true,"signed":"ov","x":[1,{"y":2}],
           "platforms":{"linux-x86_64":{"url":"https://a.b/i","signature":"c2ln","size":3}}})",
       true},
      {"not JSON", R"({"version":"1.0.0",)", false},
      {"not an object", R"(["1.0.0"])", false},
      {"version missing", R"({"notes":"x"})", false},
      {"version null", R"({"version":null})", false},
      {"version a number", R"({"version":1})", false},
      {"version given twice", R"({"version":"1.0.0","version":"2.0.0"})", false},
      {"notes a number", R"({"version":"1.0.0","notes":3})", false},
      {"wajib null", R"({"version":"1.0.0","wajib":null})", false},
      {"wajib a text", R"({"version":"1.0.0","wajib":"true"})", false},
      {"platforms null", R"({"version":"1.0.0","platforms":null})", false},
      {"platform without url", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})", false},
      {"platform url null",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":null,"signature":"s"}}})", false},
      {"platform key repeated",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","url":"v","signature":"s"}}})", false},
      {"target repeated",
       R"({"version":"1.0.0","platforms":{"a":{"url":"u","signature":"s"},"a":{"url":"u","signature":"s"}}})",
       false},
      {"an unknown key's entry a platform ignores",
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", true},
  };
  for (const auto& c : cases) {
    // Only success or failure is compared; the wording of a parse error is left free.
    EXPECT_EQ(parse_manifest(c.body).ok(), c.valid) << c.name;
  }
}

// A manifest that evaluates without error for `kTarget`. Tests change a single field of the copy
// they get, so a failure can be traced to that field.
UpdateManifest manifest(std::string version) {
  UpdateManifest m;
  m.version = std::move(version);
  m.platforms[std::string(kTarget)] = {"https://unduh.talvoro.id/i.run", "c2lnbmF0dXJl"};
  return m;
}

// Success maps to an empty text, which lets the case table use "" for rows that must evaluate.
std::string error_of(const Result<ManifestVerdict>& r) { return r ? "" : r.error().message; }

// A defective manifest is reported even when its version equals the running one. Otherwise a
// broken release would go unnoticed by clients already up to date.
TEST(EvaluateManifest, ChecksEveryManifestBeforeTheVersion) {
  struct Case {
    const char* name;
    UpdateManifest m;
    const char* current;
    const char* error;  // "" when it evaluates
  };
  // Version 0.4.2 equals the running version in the table, so a version comparison made first
  // would give NotNewer and hide the absent target.
  auto no_target = manifest("0.4.2");
  no_target.platforms.clear();
  no_target.platforms["windows-x86_64"] = {"https://a.b/i.exe", "s"};
  auto blank_signature = manifest("0.5.0");
  // A signature of nothing but white space counts as absent, with the same message as an empty
  // url.
  blank_signature.platforms.begin()->second.signature = " \t";
  auto blank_url = manifest("0.5.0");
  blank_url.platforms.begin()->second.url = "";
  // Again the running version, this time to show that the https rule for the installer address
  // also comes before the comparison.
  auto http_installer = manifest("0.4.2");
  http_installer.platforms.begin()->second.url = "http://a.b/i.run";
  auto broken_installer = manifest("0.5.0");
  // An address that does not parse gives the same message as an http one, unlike
  // validate_update_endpoint, which tells the two apart.
  broken_installer.platforms.begin()->second.url = "a b";
  const std::vector<Case> cases = {
      {"running version invalid", manifest("0.5.0"), "0.4", "Versi aplikasi tidak sah: 0.4"},
      {"manifest version invalid", manifest(" V0.5.0"), "0.4.2", "Versi manifest tidak sah:  V0.5.0"},
      {"the same version still needs the target", no_target, "0.4.2", "Manifest tidak memuat target linux-x86_64."},
      {"blank signature", blank_signature, "0.4.2", "Manifest tidak memiliki URL atau tanda tangan updater."},
      {"blank url", blank_url, "0.4.2", "Manifest tidak memiliki URL atau tanda tangan updater."},
      {"the same version still needs https", http_installer, "0.4.2", "URL installer pada manifest wajib HTTPS."},
      {"installer address not a URL", broken_installer, "0.4.2", "URL installer pada manifest wajib HTTPS."},
      {"same version", manifest("0.4.2"), "0.4.2", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(evaluate_manifest(c.m, c.current, kTarget)), c.error) << c.name;
  }
}

// White space and the leading "v" letters are removed from the version, while the pre-release and
// build parts survive: " vv0.5.0-rc.1+abc " is offered as "0.5.0-rc.1+abc". The upper-case "V" in
// the table above is refused instead.
TEST(EvaluateManifest, NewerVersionGivesAnOffer) {
  auto m = manifest(" vv0.5.0-rc.1+abc ");
  m.notes = "  Perbaikan  ";
  // A date of blanks only becomes an absent value in the offer, whereas the notes keep their
  // surrounding spaces unchanged.
  m.pub_date = "   ";
  m.signed_ = "OV";
  const auto verdict = evaluate_manifest(m, "0.4.2", kTarget);
  ASSERT_OK(verdict);
  // get_if gives a null pointer when the verdict is NotNewer, and the assertion below stops the
  // test before that pointer is used.
  const auto* offer = std::get_if<UpdateOffer>(&*verdict);
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->versi_baru, "0.5.0-rc.1+abc");
  EXPECT_EQ(offer->catatan_rilis, "  Perbaikan  ");
  EXPECT_EQ(offer->tanggal_rilis, std::nullopt);
  EXPECT_TRUE(offer->bertanda_tangan_ov);
  EXPECT_FALSE(offer->wajib);
  EXPECT_EQ(offer->url, "https://unduh.talvoro.id/i.run");
  EXPECT_EQ(offer->signature, "c2lnbmF0dXJl");

  // The address is checked without the white space around it, so it is
  // downloaded without it too.
  auto spaced = manifest("0.5.0");
  spaced.platforms[std::string(kTarget)].url = " \thttps://unduh.talvoro.id/i.run\n";
  const auto spaced_verdict = evaluate_manifest(spaced, "0.4.2", kTarget);
  ASSERT_OK(spaced_verdict);
  EXPECT_EQ(std::get<UpdateOffer>(*spaced_verdict).url, "https://unduh.talvoro.id/i.run");

  EXPECT_TRUE(std::holds_alternative<NotNewer>(*evaluate_manifest(manifest("0.4.1"), "0.4.2", kTarget)));
  // Build metadata does not count in the precedence of versions, so 0.4.2+b is not newer than
  // 0.4.2.
  EXPECT_TRUE(std::holds_alternative<NotNewer>(*evaluate_manifest(manifest("0.4.2+b"), "0.4.2", kTarget)));
}

// With 1.9.0 running, a minimum of 1.9.1 or 2.0.0 makes the update mandatory and a minimum of
// 1.9.0 does not. An unreadable minimum is ignored rather than failing the evaluation, and the
// manifest's own `wajib` is enough without any minimum. The "signed" mark ignores case but not
// spaces: "Ov" counts, "ov " does not.
TEST(EvaluateManifest, MandatoryAndSignedMarks) {
  struct Case {
    std::optional<std::string> min_version;
    bool wajib;
    std::optional<std::string> signed_;
    bool expect_wajib;
    bool expect_ov;
  };
  const std::vector<Case> cases = {
      {"2.0.0", false, "ov", true, true},
      {"1.9.0", false, "Ov", false, false},
      {"bukan versi", false, "oV", false, false},
      {std::nullopt, true, "ov ", true, false},
      {"1.9.1", false, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    auto m = manifest("2.1.0");
    m.min_version = c.min_version;
    m.wajib = c.wajib;
    m.signed_ = c.signed_;
    // Version 2.1.0 is newer than 1.9.0 in each row, so an offer is expected; std::get throws if
    // the verdict is NotNewer.
    const auto offer = std::get<UpdateOffer>(*evaluate_manifest(m, "1.9.0", kTarget));
    EXPECT_EQ(offer.wajib, c.expect_wajib) << c.min_version.value_or("none");
    EXPECT_EQ(offer.bertanda_tangan_ov, c.expect_ov) << c.signed_.value_or("null");
  }
}

}  // namespace
}  // namespace talvoro::updater
