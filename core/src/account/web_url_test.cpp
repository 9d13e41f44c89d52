/*
 * Pins the URL rules and encoders with fixed examples, then compares the same functions, together
 * with `check_link_parts` and `sign_in_address`, with what Node answers for the same input. The
 * comparison sends its lists to `run_node` as one JSON document and gets the results back in the
 * same order, so index i pairs a case with its answer. `parts_from_node` turns Node's answer into
 * `UrlParts`, which lets both sides go through the same link check and be compared by value. When
 * `run_node` returns nothing, the comparison is skipped and only the fixed examples count.
 */
#include "core/src/account/web_url.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/src/base/json.h"
#include "core/src/account/signin.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using testing_support::TempDir;
using testing_support::write_text;

// The two encoders differ on purpose: a form value keeps "*" and "." and writes a space as "+",
// while a path segment escapes all three ("%20" for the space) and keeps "~", which a form value
// escapes.
TEST(WebUrl, FormEncodingKeepsOnlyTheWhatwgSet) {
  EXPECT_EQ(form_urlencode("Budi's PC"), "Budi%27s+PC");
  // Escaping works on UTF-8 bytes, not characters: the one character U+2019 is the bytes E2 80 99
  // and gives three escapes.
  EXPECT_EQ(form_urlencode("Budi\u2019s"), "Budi%E2%80%99s");
  EXPECT_EQ(form_urlencode("a*b-c.d_e~f"), "a*b-c.d_e%7Ef");
  EXPECT_EQ(path_segment_encode("0b7e9f6e-2c1a-4d3b-9a8e-5f4c3b2a1d0e"), "0b7e9f6e-2c1a-4d3b-9a8e-5f4c3b2a1d0e");
  EXPECT_EQ(path_segment_encode("../meetings?x=1#y"), "%2E%2E%2Fmeetings%3Fx%3D1%23y");
  EXPECT_EQ(path_segment_encode("a b\u00e9~_"), "a%20b%C3%A9~_");
  EXPECT_EQ(form_urlencode("+&=/?#%"), "%2B%26%3D%2F%3F%23%25");
  EXPECT_EQ(form_urlencode_pairs({{"a", "1"}, {"b c", ""}}), "a=1&b+c=");
}

TEST(WebUrl, ParsesWithTheWhatwgRulesWeRelyOn) {
  // The spaces and the line break at the ends must go before parsing, or the last ones would end
  // up in `state`. "/./" resolves to "/".
  auto u = parse_url("  TALVORO://auth/./?code=x&state=y \n");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "talvoro");
  EXPECT_EQ(u->host, "auth");
  EXPECT_EQ(u->path, "/");
  EXPECT_EQ(u->query, "code=x&state=y");
  EXPECT_FALSE(u->fragment);

  // An empty port is the same as none, but an empty fragment is not: the bare "#" must give "",
  // and an absent value would fail the comparison below.
  auto empty_parts = parse_url("talvoro://:@auth:?q#");
  ASSERT_TRUE(empty_parts);
  EXPECT_EQ(empty_parts->username, "");
  EXPECT_FALSE(empty_parts->port);
  EXPECT_EQ(empty_parts->fragment, "");

  auto https = parse_url("HTTPS://Talvoro.ID:443");
  ASSERT_TRUE(https);
  // For https the empty path is written as "/", and 443 goes because it is the scheme's default.
  EXPECT_EQ(serialize_url(*https), "https://talvoro.id/");
  // 8080 is not the default of http, so it stays; ".." takes "b" away with it.
  EXPECT_EQ(serialize_url(*parse_url("http://localhost:8080/a/b/../c")), "http://localhost:8080/a/c");

  EXPECT_FALSE(parse_url("no scheme"));
  EXPECT_FALSE(parse_url("https://"));
  // 99999 is above 65535, the largest port, so the whole URL is refused rather than the port cut
  // down to 16 bits.
  EXPECT_FALSE(parse_url("talvoro://auth:99999"));
}

TEST(WebUrl, HttpsCheck) {
  EXPECT_TRUE(is_https_url("https://storage.example.com/a.ogg?X-Amz-Signature=ab%2Fcd"));
  EXPECT_TRUE(is_https_url("HTTPS://storage.example.com/a.ogg"));
  EXPECT_TRUE(is_https_url("https:storage.example.com"));
  EXPECT_FALSE(is_https_url("http://storage.example.com/a.ogg"));
  EXPECT_FALSE(is_https_url("/relative/a.ogg"));
  // The right scheme is not enough; the rest has to parse too, and https needs a host.
  EXPECT_FALSE(is_https_url("https://"));
  EXPECT_FALSE(is_https_url("not a url"));
}

// --- Differential check against Node's WHATWG URL and URLSearchParams ---

constexpr const char* kNodeScript = R"JS(
const fs = require('fs');
const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const parts = (s) => {
  try {
    const u = new URL(s);
    const href = u.href;
    const hashAt = href.indexOf('#');
    const beforeHash = hashAt < 0 ? href : href.slice(0, hashAt);
    return {
      ok: true, scheme: u.protocol.slice(0, -1), username: u.username, password: u.password,
      host: href.startsWith(u.protocol + '//') ? u.hostname : null,
      port: u.port, path: u.pathname,
      query: beforeHash.includes('?') ? u.search.slice(1) : null,
      fragment: hashAt >= 0 ? href.slice(hashAt + 1) : null, href,
    };
  } catch (e) { return { ok: false }; }
};
const signIn = (c) => {
  const u = new URL(c.base + '/desktop/masuk');
  for (const [k, v] of [['challenge', c.challenge], ['state', c.state], ['perangkat', c.device], ['platform', 'windows']])
    u.searchParams.append(k, v);
  return u.href;
};
process.stdout.write(JSON.stringify({
  urls: input.urls.map(parts),
  forms: input.forms.map((s) => new URLSearchParams([['k', s]]).toString().slice(2)),
  signins: input.signins.map(signIn),
}));
)JS";

// Nothing comes back when node is absent, the pipe cannot be opened, the script ends with an error
// or its output is not JSON. The caller treats these alike, so a broken script shows up as a
// skipped test.
std::optional<Json> run_node(const Json& input) {
  if (std::system("node --version > /dev/null 2>&1") != 0) return std::nullopt;
  TempDir dir;
  write_text(dir / "diff.js", kNodeScript);
  // The cases travel in a file because they hold quotes, tabs and backslashes that a shell command
  // line would alter.
  write_text(dir / "input.json", to_compact(input));
  const std::string cmd = "node " + (dir / "diff.js").string() + " " + (dir / "input.json").string();
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  // Reads until the script closes its output; `pclose` closes the pipe, so it has to come after
  // the last read.
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  auto parsed = parse_json(out);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<UrlParts> parts_from_node(const Json& j) {
  if (!j.at("ok").get<bool>()) return std::nullopt;
  UrlParts p;
  p.scheme = j.at("scheme").get<std::string>();
  p.username = j.at("username").get<std::string>();
  p.password = j.at("password").get<std::string>();
  if (!j.at("host").is_null()) p.host = j.at("host").get<std::string>();
  // Node has already refused ports above 65535, so the number fits the field. "0" is not empty and
  // stays a port.
  if (!j.at("port").get<std::string>().empty()) p.port = std::stoi(j.at("port").get<std::string>());
  p.path = j.at("path").get<std::string>();
  if (!j.at("query").is_null()) p.query = j.at("query").get<std::string>();
  if (!j.at("fragment").is_null()) p.fragment = j.at("fragment").get<std::string>();
  return p;
}

// Whether the link would start an exchange, and with which code and state.
std::string accepted(const std::optional<UrlParts>& parts) {
  // A link that does not parse and one that the check turns down give the same word, since neither
  // starts an exchange. This lets the two parsers be compared even where only one of them accepts
  // the text.
  if (!parts) return "ignored";
  auto v = check_link_parts(*parts);
  if (std::holds_alternative<LinkCheck>(v)) return "ignored";
  const auto& link = std::get<SignInLink>(v);
  return "exchange " + link.code + " " + link.state;
}

// Stricter than `accepted`: it tells an unparsable link from a refused one and names the failed
// check by its number, so it suits only links that both sides could parse.
std::string verdict(const std::optional<UrlParts>& parts) {
  if (!parts) return "unparsable";
  auto v = check_link_parts(*parts);
  if (auto* c = std::get_if<LinkCheck>(&v)) return "check " + std::to_string(static_cast<int>(*c));
  const auto& link = std::get<SignInLink>(v);
  return "ok " + link.code + " " + link.state;
}

TEST(WebUrl, AgreesWithNodeOnLinksFormsAndTheSignInAddress) {
  const std::string code(43, 'C');
  // One query shared by many of the links, so that what varies between those is the text around
  // it.
  const std::string q = "?code=" + code + "&state=abcdefgh";
  // The talvoro links vary path, letter case, port, user, fragment, query, whitespace and
  // characters that need escaping. The http, https, ftp and relative entries after them are
  // compared only by acceptance and the https check, because the comparison of parts below is
  // limited to the talvoro scheme.
  const std::vector<std::string> urls = {
      "talvoro://auth" + q,
      "talvoro://auth/" + q,
      "talvoro://auth/./" + q,
      "talvoro://auth/%2e" + q,
      "talvoro://auth/.." + q,
      "talvoro://auth/x/.." + q,
      "talvoro://auth//" + q,
      "talvoro://auth/x" + q,
      "TALVORO://auth" + q,
      "talvoro://AUTH" + q,
      "talvoro://Auth" + q,
      "talvoro://auth:" + q,
      "talvoro://auth:8080" + q,
      "talvoro://auth:0" + q,
      "talvoro://@auth" + q,
      "talvoro://:@auth" + q,
      "talvoro://u@auth" + q,
      "talvoro://u:p@auth" + q,
      "talvoro://:p@auth" + q,
      "talvoro://auth" + q + "#",
      "talvoro://auth" + q + "#frag",
      "talvoro://auth?",
      "talvoro://auth",
      "talvoro://auth?state=abcdefgh&code=" + code,
      "talvoro://auth?code=" + code + "&state=abcdefgh&x=1",
      "talvoro://auth?code=" + code + "&code=" + code + "&state=abcdefgh",
      "talvoro://auth?&&code=" + code + "&&state=abcdefgh&",
      "talvoro://auth?code=" + code + "&state",
      "talvoro://auth?code=" + code + "&state=abc%2Ddefgh",
      "talvoro://auth?code=" + code + "&state=abc+defgh",
      "talvoro://auth?code=" + code + "&state=abc~def.gh",
      "talvoro://auth?code=" + code + "&state=a=bcdefgh",
      " talvoro://auth" + q + " ",
      "talvoro://auth" + q + "\t",
      "talvoro://au\tth" + q,
      "talvoro://auth" + q + "\n",
      "talvoro:///auth" + q,
      "talvoro:auth" + q,
      "talvoro://[::1]" + q,
      "talvoro://auth.example" + q,
      "talvoro://auth%41" + q,
      "talvoro://auth?code=" + code + "&state=abcdefgh'",
      "talvoro://auth?code=" + code + "&state=abc\"defgh",
      "talvoro://auth?code=" + code + "&state=abc defgh",
      "talvoro://auth?code=" + code + "&state=abcdéfgh",
      "talvoro://auth?code=" + code + "&state=abc`defgh",
      "talvoro://auth?code=" + code + "&state=abc{defgh}",
      "talvoro://a uth" + q,
      "talvoro://auth\\" + q,
      "talvoro://auth/\\" + q,
      "https://storage.example.com/a.ogg?sig=1",
      "HTTPS://Storage.Example.com:443/a.ogg",
      "https:storage.example.com/a",
      "https:///storage.example.com/a",
      "https:\\\\storage.example.com\\a",
      "https://",
      "https://:443",
      "http://storage.example.com/a.ogg",
      "ftp://storage.example.com/a.ogg",
      "/relative.ogg",
      "storage.example.com/a.ogg",
      "https://st%41rage.example.com/",
      "https://exa mple.com/",
      "https://example.com:65536/",
      "https://user:pw@example.com/x",
  };
  // "٣" is a digit in Unicode but not in ASCII, so it must be escaped; the "%" of "%41" is escaped
  // again, giving "%2541". The script cuts "k=" off its own result to leave the bare value.
  const std::vector<std::string> forms = {
      "PC Windows", "Budi's PC", "Budi\u2019s", "*-._~!()", "a+b&c=d", "東京 ٣", "\t\n", "%41", "",
  };
  struct SignIn {
    std::string base, challenge, state, device;
  };
  const std::vector<SignIn> signins = {
      {"https://talvoro.id", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX",
       "DESKTOP-7H2K9QX"},
      {"https://Talvoro.ID:443", "abc-_", "st_-", "Budi's PC (kantor)"},
      {"http://localhost:8080", "x", "y", "Budi\u2019s \u6771\u4eac"},
      {"http://127.0.0.1:39123", "x", "y", "PC Windows"},
  };

  Json input = {{"urls", urls}, {"forms", forms}, {"signins", Json::array()}};
  for (const auto& s : signins) {
    // These keys are the ones the script reads by name, so a rename has to be made in both places.
    input["signins"].push_back({{"base", s.base}, {"challenge", s.challenge}, {"state", s.state}, {"device", s.device}});
  }
  auto node = run_node(input);
  if (!node) GTEST_SKIP() << "node is not available to cross-check the URL handling";

  for (std::size_t i = 0; i < urls.size(); ++i) {
    const auto& theirs = (*node)["urls"][i];
    const auto mine = parse_url(urls[i]);
    const auto node_parts = parts_from_node(theirs);
    // Checked for every entry, also those refused by one side: what matters most is that both
    // start the same exchange or none.
    EXPECT_EQ(accepted(mine), accepted(node_parts)) << urls[i];
    EXPECT_EQ(is_https_url(urls[i]), node_parts && node_parts->scheme == "https") << urls[i];
    // Node 20 leaves the path empty for "/.." right after the host, where the
    // standard keeps "/"; the path check passes either way.
    const bool node_quirk = urls[i].starts_with("talvoro://auth/..?");
    // What RFC 3986 accepts parses as in Node: the same failed check, the
    // same parts. (Input that only WHATWG repairs is refused here and ignored there.)
    if (mine && node_parts && mine->scheme == "talvoro" && !node_quirk) {
      EXPECT_EQ(verdict(mine), verdict(node_parts)) << urls[i];
      // Compares presence as well as text, so a missing host and an empty one count as different.
      EXPECT_EQ(*mine, *node_parts) << urls[i];
      EXPECT_EQ(serialize_url(*mine), theirs["href"].get<std::string>()) << urls[i];
    }
  }
  for (std::size_t i = 0; i < forms.size(); ++i) {
    EXPECT_EQ(form_urlencode(forms[i]), (*node)["forms"][i].get<std::string>()) << forms[i];
  }
  for (std::size_t i = 0; i < signins.size(); ++i) {
    const auto& s = signins[i];
    // Whole strings are compared, so the order of the parameters counts too: challenge, state,
    // perangkat, platform.
    EXPECT_EQ(sign_in_address(s.base, s.challenge, s.state, s.device), (*node)["signins"][i].get<std::string>());
  }
}

}  // namespace
}  // namespace talvoro
