/*
 * Runs ResponseCache on a real temporary folder and compares both its answers and the exact files
 * it leaves. The fixture wraps the file system and the folder removal so that a test can make a
 * write, a rename or a wipe fail at a chosen moment. Most tests bind an owner first, because
 * without one reads give nothing and writes return false. Several then put files in the folder by
 * hand to imitate damage or another user's leftovers.
 */
#include "core/src/account/response_cache.h"

#include <gtest/gtest.h>

#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace talvoro {
namespace {

using testing_support::FaultyFileSystem;
using testing_support::FsOp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Pads n to twelve digits, so uuid(21) ends in 000000000021 and has the 36 characters of a UUID;
// the buffer has room for them and the terminator.
std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

class ResponseCacheTest : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "cache"; }
  std::optional<std::string> file(const std::string& name) const { return read_text(dir() / name); }
  // A missing index becomes JSON null, so a comparison fails instead of the parse throwing.
  Json index() const { return Json::parse(file("rapat-indeks.json").value_or("null")); }

  // The members above cache_ are declared first on purpose: cache_ keeps a reference to files_,
  // and its removal callback uses the counter and the flag through this.
  TempDir tmp_;
  FaultyFileSystem files_;
  int removals_ = 0;
  bool fail_removal_ = false;
  ResponseCache cache_{files_, tmp_.path() / "cache", [this](const fs::path& p) -> Status {
                         ++removals_;
                         // Returns before anything is deleted, so the folder is still complete
                         // after a simulated failure.
                         if (fail_removal_) return fail("hapus: galat uji");
                         return ResponseCache::remove_tree_real(p);
                       }};
  const CacheOwner ani_{"user-ani", 1};
};

TEST_F(ResponseCacheTest, FileNamesFollowTheKey) {
  EXPECT_EQ(*cache_file_name(CacheKey::me()), "me.json");
  EXPECT_EQ(*cache_file_name(CacheKey::meetings()), "rapat.json");
  // The capitals stay in the file name; the id is not lowercased.
  EXPECT_EQ(*cache_file_name(CacheKey::meeting("ABCDEF00-0000-4000-8000-000000000001")),
            "rapat-ABCDEF00-0000-4000-8000-000000000001.json");
  // The last id has the right length of 36 and is refused only for its final character.
  for (const std::string bad : {"", "../me", "x", "00000000-0000-4000-8000-00000000000/"}) {
    auto r = cache_file_name(CacheKey::meeting(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "kunci cache tidak sah");
  }
}

TEST_F(ResponseCacheTest, WritesEntriesAndReadsThemBackForTheOwner) {
  ASSERT_OK(cache_.ensure_owner(ani_));
  EXPECT_EQ(file("pemilik.json"), R"({"user_id":"user-ani"})");
  // The "audio_url" is here to show that only a meeting loses it; a profile is stored whole.
  auto written = cache_.write(ani_, CacheKey::me(), Json{{"nama", "Ani"}, {"audio_url", "x"}}, "2026-01-01T00:00:00.000Z");
  ASSERT_OK(written);
  EXPECT_TRUE(*written);
  EXPECT_EQ(file("me.json"), R"({"user_id":"user-ani","fetched_at":"2026-01-01T00:00:00.000Z","data":{"audio_url":"x","nama":"Ani"}})");
  EXPECT_FALSE(fs::exists(dir() / "me.json.tmp"));

  auto read = cache_.read(ani_, CacheKey::me());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->from_cache);
  EXPECT_EQ(read->fetched_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(cached_response_text(*read),
            R"({"data":{"audio_url":"x","nama":"Ani"},"from_cache":true,"fetched_at":"2026-01-01T00:00:00.000Z"})");

  // A meeting is stored without its audio address.
  const std::string id = uuid(1);
  ASSERT_OK(cache_.write(ani_, CacheKey::meeting(id), Json{{"id", id}, {"audio_url", "https://a/b"}}, "t"));
  // Exactly one field is left, so the address is gone from the stored file and not just from the
  // index.
  EXPECT_EQ(cache_.read(ani_, CacheKey::meeting(id))->data, (Json{{"id", id}}));
  EXPECT_EQ(index(), Json::array({id}));
}

TEST_F(ResponseCacheTest, OwnershipDecidesWhatIsKept) {
  // Each row says who owned the folder before user-ani binds and whether an existing me.json
  // should survive.
  struct Case {
    const char* what;
    std::optional<std::string> marker;  // pemilik.json before the bind
    std::optional<std::string> in_memory;
    bool kept;
  };
  const Case cases[] = {
      {"no marker, no owner", std::nullopt, std::nullopt, true},
      {"marker names the same user", R"({"user_id":"user-ani"})", std::nullopt, true},
      {"marker names another user", R"({"user_id":"user-budi"})", std::nullopt, false},
      {"damaged marker counts as none", "{", std::nullopt, true},
      {"marker without user_id", R"({"x":1})", std::nullopt, true},
      {"owner in memory is another user", std::nullopt, "user-budi", false},
      {"owner in memory is the same user", R"({"user_id":"user-budi"})", "user-ani", true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    FaultyFileSystem files;
    ResponseCache cache(files, tmp.path() / "cache");
    if (c.in_memory) ASSERT_OK(cache.ensure_owner(CacheOwner{*c.in_memory, 1}));
    // Written after the first bind, so this file shows only whether the second bind wiped the
    // folder. The marker below likewise replaces the one the first bind wrote, which is how the
    // last row gets a marker that disagrees with memory.
    write_text(tmp.path() / "cache" / "me.json", R"({"user_id":"user-ani","fetched_at":"t","data":1})");
    if (c.marker) write_text(tmp.path() / "cache" / "pemilik.json", *c.marker);
    // Generation 7 differs from the 1 used above, yet the same user's files are kept: wiping
    // depends on the id alone.
    ASSERT_OK(cache.ensure_owner(CacheOwner{"user-ani", 7}));
    EXPECT_EQ(fs::exists(tmp.path() / "cache" / "me.json"), c.kept) << c.what;
    EXPECT_EQ(read_text(tmp.path() / "cache" / "pemilik.json"), R"({"user_id":"user-ani"})") << c.what;
    EXPECT_EQ(cache.owner(), (CacheOwner{"user-ani", 7})) << c.what;
  }
}

TEST_F(ResponseCacheTest, ReadsAndWritesNeedTheOwnerAndItsGeneration) {
  ASSERT_OK(cache_.ensure_owner(CacheOwner{"user-ani", 5}));
  ASSERT_OK(cache_.write(CacheOwner{"user-ani", 5}, CacheKey::me(), 1, "t"));
  EXPECT_FALSE(cache_.read(CacheOwner{"user-ani", 4}, CacheKey::me())) << "older generation";
  EXPECT_FALSE(cache_.read(CacheOwner{"user-budi", 5}, CacheKey::me()));
  // A stale owner is not an error: the result is ok and carries false, and the data read back
  // below is still 1.
  auto stale = cache_.write(CacheOwner{"user-ani", 4}, CacheKey::me(), 2, "t2");
  ASSERT_OK(stale);
  EXPECT_FALSE(*stale);
  EXPECT_EQ(cache_.read(CacheOwner{"user-ani", 5}, CacheKey::me())->data, 1);

  // An entry written for someone else is never handed out.
  write_text(dir() / "rapat.json", R"({"user_id":"user-budi","fetched_at":"t","data":[]})");
  EXPECT_FALSE(cache_.read(CacheOwner{"user-ani", 5}, CacheKey::meetings()));

  // After clearing: folder gone, nothing read, nothing written.
  cache_.clear();
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_FALSE(cache_.owner());
  EXPECT_FALSE(cache_.read(CacheOwner{"user-ani", 5}, CacheKey::me()));
  // A late write after clear must not bring the folder back, which the next line checks.
  EXPECT_FALSE(*cache_.write(CacheOwner{"user-ani", 5}, CacheKey::me(), 1, "t"));
  EXPECT_FALSE(fs::exists(dir()));
  // Binding to nobody touches no file.
  ASSERT_OK(cache_.ensure_owner(std::nullopt));
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ResponseCacheTest, DamagedEntriesReadAsNothingAndStay) {
  ASSERT_OK(cache_.ensure_owner(ani_));
  // In turn: text after the object, a missing field three times, an id of the wrong type and a
  // value that is not an object are among the cases.
  const std::string bad[] = {
      R"({"user_id":"user-ani","fetched_at":"t","data":1} x)",
      R"({"user_id":"user-ani","fetched_at":"t"})",
      R"({"user_id":"user-ani","data":1})",
      R"({"fetched_at":"t","data":1})",
      R"({"user_id":1,"fetched_at":"t","data":1})",
      R"([1])",
      "",
  };
  for (const auto& text : bad) {
    write_text(dir() / "me.json", text);
    EXPECT_FALSE(cache_.read(ani_, CacheKey::me())) << text;
    // A read neither repairs nor deletes what it cannot use.
    EXPECT_EQ(file("me.json"), text);
  }
  // Outer blanks and unknown keys are accepted, and a null "data" counts as present because only a
  // missing key is refused.
  write_text(dir() / "me.json", R"( {"extra":true,"user_id":"user-ani","fetched_at":"t","data":null} )");
  auto ok = cache_.read(ani_, CacheKey::me());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->data.is_null());
}

TEST_F(ResponseCacheTest, TheMeetingIndexKeepsTwentyNewestFirst) {
  ASSERT_OK(cache_.ensure_owner(ani_));
  // Written in rising order, so uuid(20) ends up first and uuid(1) last.
  for (int i = 1; i <= 20; ++i) ASSERT_OK(cache_.write(ani_, CacheKey::meeting(uuid(i)), i, "t"));
  ASSERT_EQ(index().size(), 20u);
  EXPECT_EQ(index().front(), uuid(20));

  struct Step {
    const char* what;
    std::string write;
    std::vector<std::string> pushed_out;
    std::string first;
  };
  // The steps build on each other. After the first the index runs 21, 20, down to 2; the second
  // moves 10 to the front without dropping any; the third then drops 2, still the last.
  const Step steps[] = {
      {"the 21st pushes the oldest out", uuid(21), {uuid(1)}, uuid(21)},
      {"a listed one moves to the front", uuid(10), {}, uuid(10)},
      {"the 22nd pushes the next oldest", uuid(22), {uuid(2)}, uuid(22)},
  };
  for (const auto& s : steps) {
    ASSERT_OK(cache_.write(ani_, CacheKey::meeting(s.write), 0, "t"));
    const Json idx = index();
    EXPECT_EQ(idx.size(), 20u) << s.what;
    EXPECT_EQ(idx.front(), s.first) << s.what;
    EXPECT_EQ(std::count(idx.begin(), idx.end(), Json(s.write)), 1) << s.what;
    for (const auto& gone : s.pushed_out) {
      EXPECT_FALSE(fs::exists(dir() / ("rapat-" + gone + ".json"))) << s.what;
      EXPECT_EQ(std::count(idx.begin(), idx.end(), Json(gone)), 0) << s.what;
    }
  }
  // uuid(3) is now the oldest listed, so its file shows that no more than one was removed per
  // step.
  EXPECT_TRUE(fs::exists(dir() / ("rapat-" + uuid(3) + ".json")));
}

TEST_F(ResponseCacheTest, ADamagedIndexIsRebuilt) {
  ASSERT_OK(cache_.ensure_owner(ani_));
  const std::string a = uuid(1);
  write_text(dir() / ("rapat-" + a + ".json"), "{}");
  // Only the first copy of a survives: the two other entries are not UUID-shaped, and the repeat
  // is skipped.
  write_text(dir() / "rapat-indeks.json", R"(["../../etc", ")" + a + R"(", "x", ")" + a + R"("])");
  ASSERT_OK(cache_.write(ani_, CacheKey::meeting(uuid(2)), 0, "t"));
  EXPECT_EQ(index(), Json::array({uuid(2), a}));
  // An index that cannot be parsed counts as empty, so the next write lists just its own meeting.
  write_text(dir() / "rapat-indeks.json", "not json");
  ASSERT_OK(cache_.write(ani_, CacheKey::meeting(uuid(3)), 0, "t"));
  EXPECT_EQ(index(), Json::array({uuid(3)}));
  EXPECT_TRUE(fs::exists(dir() / ("rapat-" + a + ".json"))) << "unlisted files stay";
}

TEST_F(ResponseCacheTest, FailuresLeaveTheOwnerAsItWas) {
  ASSERT_OK(cache_.ensure_owner(CacheOwner{"user-budi", 1}));
  fail_removal_ = true;
  // The wipe fails before the new marker is written, so Budi stays the owner and the write for Ani
  // below gives false.
  EXPECT_FALSE(cache_.ensure_owner(ani_).ok());
  EXPECT_EQ(cache_.owner(), (CacheOwner{"user-budi", 1})) << "Budi's files must not be served to Ani";
  EXPECT_FALSE(*cache_.write(ani_, CacheKey::me(), 1, "t"));
  fail_removal_ = false;

  // This time the wipe succeeds and the marker's rename fails, which is late enough to show that
  // the owner changes only at the very end.
  files_.break_op(FsOp::rename);
  EXPECT_FALSE(cache_.ensure_owner(ani_).ok());
  EXPECT_EQ(cache_.owner(), (CacheOwner{"user-budi", 1}));
  files_.heal(FsOp::rename);
  ASSERT_OK(cache_.ensure_owner(ani_));

  // Write errors come back to the caller, and the old file stays.
  ASSERT_OK(cache_.write(ani_, CacheKey::me(), 1, "t"));
  // The failure hits the temp file, so me.json still holds 1.
  files_.break_op(FsOp::write);
  EXPECT_FALSE(cache_.write(ani_, CacheKey::me(), 2, "t").ok());
  EXPECT_EQ(cache_.read(ani_, CacheKey::me())->data, 1);
  files_.heal(FsOp::write);
  // Refused because of its key, before any file is touched.
  EXPECT_FALSE(cache_.write(ani_, CacheKey::meeting("nope"), 1, "t").ok());
}

}  // namespace
}  // namespace talvoro
