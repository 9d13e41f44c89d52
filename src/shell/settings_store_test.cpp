#include "src/shell/settings_store.h"

#include "tests/app/desktop_fixture.h"

namespace talvoro {
namespace {

using testing_support::FsOp;

// One application per case: each writer of the settings, with its save
// succeeding or failing, against the one failure policy of the store.
class SettingsWriter : public testing_support::DesktopFixture {
 public:
  void TestBody() override {}

  struct Outcome {
    std::optional<std::string> answer;  // none: the writer has no caller to answer
    std::size_t events = 0;             // "settings:changed"
    Pengaturan memory;
    std::string file;
  };

  Outcome run(const std::string& writer, bool save_fails) {
    start_desktop(writer != "onboarding_done");
    shell.clear_events();
    if (save_fails) files.break_op(FsOp::rename);
    Outcome o;
    if (writer == "settings_update") {
      o.answer = call("main", "settings_update", R"({"patch":{"selalu_live":true}})").json;
    } else if (writer == "shortcut_set") {
      o.answer = call("main", "shortcut_set", R"({"shortcut":"Alt+1"})").json;
    } else if (writer == "onboarding_done") {
      o.answer = call("onboarding", "onboarding_done").json;
    } else {
      shell.choose_menu("jeda_deteksi");
      rt.settle();
    }
    files.heal(FsOp::rename);
    o.events = shell.payloads("settings:changed").size();
    o.memory = app->settings_copy();
    o.file = testing_support::read_text(settings_file()).value_or("");
    return o;
  }
};

// What each writer changes: the member in memory and its line in the file.
struct Written {
  bool (*in_memory)(const Pengaturan&);
  const char* line;
};
const Written kSelaluLive{[](const Pengaturan& p) { return p.selalu_live; }, "\"selalu_live\": true"};
const Written kShortcut{[](const Pengaturan& p) { return p.pintasan_rekam == "Alt+1"; }, "\"pintasan_rekam\": \"Alt+1\""};
const Written kPause{[](const Pengaturan& p) { return p.deteksi_jeda_sampai_ms.has_value(); },
                     "\"deteksi_jeda_sampai_ms\": 1"};
const Written kOnboarded{[](const Pengaturan& p) { return p.onboarding_selesai; }, "\"onboarding_selesai\": true"};

TEST(SettingsStore, EveryWriterKeepsItsChangeAndFollowsOneFailurePolicy) {
  const std::string failed = "{\"code\":\"server\",\"message\":";
  struct Case {
    const char* writer;
    bool save_fails;
    std::optional<std::string> answer_start;  // none: no answer to give
    std::size_t events;
    const Written& written;
    bool in_file;
  };
  const Case cases[] = {
      // A failed save the writer reports: its text, no event, nothing applied.
      {"settings_update", false, "{\"mik_id\"", 1, kSelaluLive, true},
      {"settings_update", true, failed + "\"Gagal menyimpan pengaturan.\"}", 0, kSelaluLive, false},
      {"shortcut_set", false, "{\"mik_id\"", 1, kShortcut, true},
      {"shortcut_set", true, failed + "\"Gagal menyimpan pintasan.\"}", 0, kShortcut, false},
      // A failed save the writer ignores: the change goes on as if saved.
      {"jeda_deteksi", false, std::nullopt, 1, kPause, true},
      {"jeda_deteksi", true, std::nullopt, 1, kPause, false},
      // Finishing onboarding tells no window; its answer does not depend on the save.
      {"onboarding_done", false, "null", 0, kOnboarded, true},
      {"onboarding_done", true, "null", 0, kOnboarded, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.writer) + (c.save_fails ? " failing" : " saving"));
    SettingsWriter w;
    const auto o = w.run(c.writer, c.save_fails);
    if (c.answer_start) {
      ASSERT_TRUE(o.answer);
      EXPECT_TRUE(o.answer->starts_with(*c.answer_start)) << *o.answer;
    }
    EXPECT_EQ(o.events, c.events);
    EXPECT_TRUE(c.written.in_memory(o.memory)) << "the in-memory record keeps the change either way";
    EXPECT_EQ(o.file.find(c.written.line) != std::string::npos, c.in_file) << o.file;
  }
}

}  // namespace
}  // namespace talvoro
