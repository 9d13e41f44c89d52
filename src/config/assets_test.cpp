/*
 * Compares the embedded table with the ui/dist folder in the source tree, and checks the headers,
 * the path matching and the context built from it all. The folder must therefore hold the same
 * build of the interface that the table was generated from. The policy test computes the script's
 * hash again from the served bytes, so a stale hash in the table shows up here.
 */
#include "src/config/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "src/config/app_config.h"
#include "src/config/app_context.h"
#include "src/config/csp_hash.h"
#include "tests/support/test_support.h"

namespace talvoro::config {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;

// The page folder the table was built from (this file is src/config/assets_test.cpp).
fs::path dist_folder() { return fs::path(TALVORO_SOURCE_DIR) / "ui" / "dist"; }

std::string header(const AssetResponse& r, const std::string& name) {
  // A missing header comes back as an empty string, which the policy test uses to show that the
  // script has no policy.
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

TEST(EmbeddedAssets, EveryFileOfThePageFolderRoundTripsByteForByte) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist_folder())) {
    // generic_string writes forward slashes on Windows too, which the table's keys need.
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist_folder()).generic_string());
  }
  std::set<std::string> in_table;
  for (auto p : asset_paths()) in_table.insert(std::string(p));
  // Comparing whole sets catches a file missing from the table as well as an entry with no file.
  // It stops the test on a difference, before the lookups below.
  ASSERT_EQ(in_table, on_disk);
  for (const auto& path : on_disk) {
    auto r = lookup_asset(path);
    ASSERT_TRUE(r) << path;
    // The leading slash is dropped because joining a folder with an absolute path would discard
    // the folder.
    EXPECT_EQ(r->body, read_text(dist_folder() / path.substr(1)).value()) << path;
    EXPECT_EQ(asset_sizes(path)->served, r->body.size());
  }
}

TEST(EmbeddedAssets, HoldsOnePageOneScriptOneStylesheetThreeFontsTwoPictures) {
  std::map<std::string, int> kinds;
  for (auto p : asset_paths()) kinds[std::string(mime_for_path(p))]++;
  EXPECT_EQ(kinds["text/html"], 1);
  EXPECT_EQ(kinds["text/javascript"], 1);
  EXPECT_EQ(kinds["text/css"], 1);
  // The two font formats are added up, so a font may change format without breaking the test.
  EXPECT_EQ(kinds["font/woff2"] + kinds["font/woff"], 3);
  EXPECT_EQ(kinds["image/webp"], 2);
  // 1 + 1 + 1 + 3 + 2 = 8, so there is no room for a file of any other type.
  EXPECT_EQ(asset_paths().size(), 8u);
}

TEST(EmbeddedAssets, MimeTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},      {"/assets/index-Ba_WbX7Y.js", "text/javascript"},
      {"/assets/a.css", "text/css"},     {"/assets/GeistVF-x.woff", "font/woff"},
      {"/assets/B-x.woff2", "font/woff2"}, {"/assets/kosong-gelap-x.webp", "image/webp"},
      {"/x.bin", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for_path(path), mime) << path;
}

TEST(EmbeddedAssets, ThePageCarriesTheProductionPolicyWithTheScriptHash) {
  auto page = lookup_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(header(*page, "Content-Type"), "text/html");
  std::string script_path;
  // The script's file name changes with its content, so it is looked up by type.
  for (auto p : asset_paths())
    if (mime_for_path(p) == "text/javascript") script_path = std::string(p);
  const auto script = lookup_asset(script_path);
  ASSERT_TRUE(script);
  const std::string hash = script_hash(script->body);
  EXPECT_EQ(page_script_hashes(), hash);
  EXPECT_EQ(header(*page, "Content-Security-Policy"), csp_production_with_hashes(hash));
  // Without its leading slash the path matches both a relative and an absolute reference in the
  // page.
  EXPECT_NE(page->body.find(script_path.substr(1)), std::string::npos) << "the page loads the script by its name";
  // Only the page is sent with the policy; the other files carry their type.
  EXPECT_EQ(header(*script, "Content-Security-Policy"), "");
  EXPECT_EQ(header(*script, "Content-Type"), "text/javascript");
}

TEST(EmbeddedAssets, PathsOutsideTheTableAreNotFound) {
  // Each of these resembles a real key but differs in case, slashes, dots, query, fragment or
  // escapes.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html?x=1", "/index.html#/beranda",
                           "/../index.html", "/assets/../index.html", "/assets/", "/etc/passwd", "//index.html",
                           "/index.html/", "/assets/%2e%2e/index.html"}) {
    EXPECT_FALSE(lookup_asset(path)) << path;
  }
}

TEST(AppContextBuild, BuildsTheFixedConfiguration) {
  auto ctx = build_app_context();
  ASSERT_OK(ctx);
  EXPECT_EQ(ctx->product_name, "talvoro");
  EXPECT_EQ(ctx->version, (SemVer{0, 4, 2}));
  EXPECT_EQ(ctx->identifier, "id.talvoro.desktop");
  EXPECT_EQ(ctx->link_scheme, "talvoro");
  EXPECT_EQ(ctx->updater_install_mode, "passive");
  EXPECT_EQ(ctx->csp, header(*lookup_asset("/index.html"), "Content-Security-Policy"));
  EXPECT_EQ(ctx->window_icon.width, 32u);
  // Four bytes for each pixel of the 32 × 32 icon.
  EXPECT_EQ(ctx->window_icon.pixels.size(), 32u * 32u * 4u);
}

}  // namespace
}  // namespace talvoro::config
