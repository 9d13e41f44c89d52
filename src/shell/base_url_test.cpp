/*
 * Runs the base URL check and the staging test over literal addresses, with no window or network.
 * The first test is a table: each row goes through check_base_url, and the result, address or
 * error message, is compared as one string. The second covers is_staging_base_url and the title
 * built on it, which compare the text as given and do no parsing of their own.
 */
#include "src/shell/base_url.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

struct UrlCase {
  const char* text;
  bool dev;
  const char* expected;  // the canonical form, or the whole message
};

TEST(CheckBaseUrl, GivesTheCanonicalFormOrTheCheckMessage) {
  const UrlCase cases[] = {
      {"https://talvoro.id", false, "https://talvoro.id"},
      {"https://talvoro.id/", false, "https://talvoro.id"},
      {"https://TALVORO.id/", false, "https://talvoro.id"},
      {"HTTPS://talvoro.id", false, "https://talvoro.id"},
      {"https://staging.talvoro.id:8443/", false, "https://staging.talvoro.id:8443"},
      {"https://talvoro.id:443", false, "https://talvoro.id"},
      {"http://localhost:5173", true, "http://localhost:5173"},
      {"talvoro.id", false, "TALVORO_BASE_URL bukan URL: talvoro.id"},
      {"", false, "TALVORO_BASE_URL bukan URL: "},
      {"https://talvoro .id", false, "TALVORO_BASE_URL bukan URL: https://talvoro .id"},
      {"http://talvoro.id", false, "TALVORO_BASE_URL harus https:// (http://localhost hanya build debug): http://talvoro.id"},
      {"http://localhost:5173", false,
       "TALVORO_BASE_URL harus https:// (http://localhost hanya build debug): http://localhost:5173"},
      {"http://example.com", true, "TALVORO_BASE_URL harus https:// (http://localhost hanya build debug): http://example.com"},
      {"ftp://talvoro.id", false, "TALVORO_BASE_URL harus https:// (http://localhost hanya build debug): ftp://talvoro.id"},
      {"https://user@talvoro.id", false, "TALVORO_BASE_URL tidak boleh memuat kredensial/query: https://user@talvoro.id"},
      {"https://:pw@talvoro.id", false, "TALVORO_BASE_URL tidak boleh memuat kredensial/query: https://:pw@talvoro.id"},
      {"https://talvoro.id?a=1", false, "TALVORO_BASE_URL tidak boleh memuat kredensial/query: https://talvoro.id?a=1"},
      {"https://talvoro.id/#top", false, "TALVORO_BASE_URL tidak boleh memuat kredensial/query: https://talvoro.id/#top"},
      {"https:///api", false, "TALVORO_BASE_URL tidak boleh memuat kredensial/query: https:///api"},
      {"https://talvoro.id/api", false, "TALVORO_BASE_URL harus tanpa path: https://talvoro.id/api"},
      {"https://talvoro.id//", false, "TALVORO_BASE_URL harus tanpa path: https://talvoro.id//"},
      // What a browser would not read as this host is refused.
      {"https://talvoro.id:65536", false, "TALVORO_BASE_URL bukan URL: https://talvoro.id:65536"},
      {"https://talvoro.id%00", false, "TALVORO_BASE_URL bukan URL: https://talvoro.id%00"},
      {"https://talvoro.id%2f.evil", false, "TALVORO_BASE_URL bukan URL: https://talvoro.id%2f.evil"},
  };
  for (const auto& c : cases) {
    auto r = check_base_url(c.text, c.dev);
    // Folding both outcomes into one string is unambiguous, since every message starts with
    // TALVORO_BASE_URL and no canonical address does.
    const std::string got = r ? *r : r.error().message;
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(StagingBaseUrl, OnlyTheProductionAddressAndItsWwwFormAreProduction) {
  EXPECT_FALSE(is_staging_base_url("https://talvoro.id"));
  EXPECT_FALSE(is_staging_base_url("https://www.talvoro.id"));
  // The first two reach the production host but still count as staging, because "/" and ":443" are
  // not stripped here. Callers need to pass the canonical form from check_base_url.
  for (const char* staging : {"https://talvoro.id/", "https://talvoro.id:443", "https://talvoro.id:8443",
                              "http://talvoro.id", "https://staging.talvoro.id", "http://localhost:5173", ""}) {
    EXPECT_TRUE(is_staging_base_url(staging)) << staging;
  }
  EXPECT_EQ(staging_title("talvoro", "https://staging.talvoro.id"), "talvoro (Staging)");
  EXPECT_EQ(staging_title("talvoro", "https://talvoro.id"), "talvoro");
}

}  // namespace
}  // namespace talvoro
