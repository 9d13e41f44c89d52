/*
 * Runs detection inside the desktop fixture, with simulated consent store, process list and window
 * list as its input. The real detection thread does the work, so tests wait on its count of
 * completed passes before they look at command answers, shell events and the pill. start_detection
 * has to place the service among the modules before the desktop starts; change then edits the
 * store and waits for a further pass. The later tests cover stopping the thread, a thread that
 * cannot start and a program without the detector.
 */
#include "src/detection/detection_module.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/sim_consent_store.h"
#include "platform/sim/sim_process_list.h"
#include "src/shell/windows.h"
#include "tests/app/desktop_fixture.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using platform::SimConsentStore;

// The program path with # in place of each backslash, as the consent store names its keys.
// Detection hands this string on unchanged as kunci, and its last part has to match a process name
// below.
const std::string kZoom = "C:#Program Files#Zoom#bin#Zoom.exe";
const std::string kWebex = "C:#Webex#webex.exe";

// Polls every 2 ms until the condition holds or the bound has passed.
template <class P>
bool eventually(P pred, std::chrono::milliseconds bound = 5s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return pred();
}

class Detection : public testing_support::DesktopFixture {
 protected:
  Detection() {
    // Access is allowed at the root and for NonPackaged, which the tests see as izin "diizinkan".
    // Both meeting programs already run but do not use the microphone yet, so a first pass finds
    // no meeting.
    consent.set_string({}, "Allow");
    consent.set_string({"NonPackaged"}, "Allow");
    processes.set({{"explorer.exe", 10, 1}, {"zoom.exe", 200, 10}, {"webex.exe", 300, 10}});
  }
  // The thread reads consent, processes and windows, which are members of this class and are gone
  // before the base class is destroyed. It therefore has to be stopped here. The host is null when
  // a test never got as far as starting the desktop.
  ~Detection() override {
    rt.settle();
    if (host) host->shut_down();
  }
  void start_detection(const std::string& extra_settings = "") {
    auto made = std::make_unique<DetectionService>(DetectionPlatform{consent, processes, windows});
    // Kept as a plain pointer because the modules take over ownership on the next line.
    service = made.get();
    modules.detection = std::move(made);
    start_desktop(true, extra_settings);
    ASSERT_TRUE(eventually([&] { return service->detector()->passes_completed() > 0; })) << "the first pass";
  }
  // A change of the store, then the pass it starts.
  void change(const std::function<void(SimConsentStore&)>& edit) {
    // Read before the edit: the pass that the edit starts could otherwise finish first and be
    // counted as an old one, and the wait would run out.
    const auto before = service->detector()->passes_completed();
    edit(consent);
    ASSERT_TRUE(eventually([&] { return service->detector()->passes_completed() > before; }))
        << "a pass after the change";
  }
  // The answer's text as the page receives it.
  std::string raw(const std::string& name, const std::string& args = "{}", const std::string& label = "main") {
    // A failed call is recorded but does not end the test; the error text is still returned.
    auto r = call(label, name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return r.json;
  }
  Json answer(const std::string& name, const std::string& args = "{}", const std::string& label = "main") {
    return Json::parse(raw(name, args, label));
  }

  SimConsentStore consent{SimConsentStore::Time::real_time};
  platform::SimProcessList processes;
  platform::SimWindowList windows;
  DetectionService* service = nullptr;
};

TEST_F(Detection, AProgramTakingTheMicrophoneIsListedAndOfferedThroughThePill) {
  start_detection();
  EXPECT_EQ(raw("detector_state"), R"({"meetings":[],"izin":"diizinkan","dijeda":false})");
  EXPECT_EQ(answer("detector_pill_current").dump(), "null");
  // The title is set first because the store change starts the pass, which should already find it.
  windows.set({{200, "Zoom Meeting"}});
  change([&](SimConsentStore& s) { s.program_started({"NonPackaged", kZoom}, 5); });

  const auto offers = shell.payloads("meeting:detected");
  ASSERT_EQ(offers.size(), 1u);
  const Json offer = Json::parse(offers[0]);
  EXPECT_EQ(offer["meeting"]["id"], "zoom");
  EXPECT_EQ(offer["meeting"]["keyakinan"], "tinggi");
  EXPECT_EQ(offer["mode"], "tanya");
  EXPECT_TRUE(visible("pil"));
  const Json state = answer("detector_state");
  ASSERT_EQ(state["meetings"].size(), 1u);
  EXPECT_EQ(state["meetings"][0]["kunci"], kZoom);
  EXPECT_EQ(answer("detector_pill_current", "{}", "pil")["kind"], "detected");

  // The same meeting in the form a recording start reads: the process id 200 comes from the
  // process list of the fixture, and "aplikasi" from a source that is not a browser.
  const auto meetings = app->detection().detected_meetings();
  ASSERT_EQ(meetings.size(), 1u);
  EXPECT_EQ(meetings[0].app_id, "zoom");
  EXPECT_EQ(meetings[0].kunci, kZoom);
  EXPECT_EQ(meetings[0].pid_rekam, 200u);
  EXPECT_EQ(meetings[0].sumber_jenis, "aplikasi");

  // The same key with a later time ends the use, which has to announce the end under that key and
  // take the pill away.
  change([&](SimConsentStore& s) { s.program_stopped({"NonPackaged", kZoom}, 6); });
  EXPECT_EQ(shell.payloads("meeting:ended"), (std::vector<std::string>{R"({"kunci":")" + kZoom + R"("})"}));
  EXPECT_FALSE(visible("pil"));
}

TEST_F(Detection, DismissClosesWhateverThePillShows) {
  // Both before the thread's first pass, so that one pass offers both.
  consent.program_started({"NonPackaged", kZoom}, 5);
  consent.program_started({"NonPackaged", kWebex}, 5);
  start_detection();
  ASSERT_EQ(shell.payloads("meeting:detected").size(), 2u);
  EXPECT_EQ(answer("detector_pill_current", "{}", "pil")["meeting"]["id"], "zoom") << "the last offer of the pass";
  // A key that belongs to no meeting, a null key and no key at all: each closes the pill just the
  // same.
  for (const char* args : {R"({"kunci":"lain"})", R"({"kunci":null})", "{}"}) {
    SCOPED_TRACE(args);
    // Opened again in each round, since the round before closed it.
    show_pill(*app);
    EXPECT_EQ(answer("detector_dismiss", args, "pil").dump(), "null");
    EXPECT_FALSE(visible("pil"));
    EXPECT_EQ(answer("detector_pill_current", "{}", "pil").dump(), "null");
  }
}

TEST_F(Detection, PauseSetsTheSettingWithinADayAndHidesThePill) {
  start_detection();
  // Taken once for the whole table, so the exact comparisons below rely on the runtime's clock
  // standing still during the test.
  const std::int64_t now = rt.runtime().time().now_epoch_ms();
  struct Case {
    const char* minutes;
    std::optional<std::int64_t> until;
    bool hides;
  } cases[] = {
      {"60", now + 3'600'000, true},
      {"5000", now + 86'400'000, true},
      {"0", now, false},
      {"null", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    show_pill(*app);
    // Cleared in each round so that exactly one settings:changed can be expected from the command.
    shell.clear_events();
    const Json settings = answer("detector_pause", std::string(R"({"minutes":)") + c.minutes + "}", "tray");
    EXPECT_EQ(app->settings_copy().deteksi_jeda_sampai_ms, c.until);
    EXPECT_EQ(settings["deteksi_jeda_sampai_ms"], c.until ? Json(*c.until) : Json(nullptr));
    EXPECT_EQ(visible("pil"), !c.hides);
    EXPECT_EQ(shell.payloads("settings:changed").size(), 1u);
    // The same flag serves twice: the cases that hide the pill are the ones that report a pause.
    EXPECT_EQ(answer("detector_state")["dijeda"], c.hides);
  }
  // The file is read after the loop, so it shows the last case, the null one.
  const auto saved = testing_support::read_text(settings_file()).value_or("");
  EXPECT_NE(saved.find("\"deteksi_jeda_sampai_ms\": null"), std::string::npos) << saved;
}

TEST_F(Detection, RulesAreCheckedAndSaved) {
  start_detection();
  const Json settings = answer("detector_rule_set", R"({"appid":"teams-baru_2","rule":"otomatis"})");
  EXPECT_EQ(settings["deteksi_per_aplikasi"]["teams-baru_2"], "otomatis");
  EXPECT_EQ(shell.payloads("settings:changed").size(), 1u);
  // Together with the accepted "teams-baru_2" the refused ids mark the limits: no dot, no letter
  // outside ASCII, not 65 characters and not empty.
  const std::string too_long(65, 'a');
  for (const std::string& appid : {std::string("a.b"), std::string("caf\xC3\xA9"), too_long, std::string("")}) {
    auto r = call("main", "detector_rule_set", Json{{"appid", appid}, {"rule", "abaikan"}}.dump());
    EXPECT_FALSE(r.ok) << appid;
    EXPECT_EQ(Json::parse(r.json), (Json{{"code", "invalid_input"}, {"message", "Pengaturan tidak valid."}}));
  }
  EXPECT_EQ(app->settings_copy().deteksi_per_aplikasi.size(), 1u) << "refused rules change nothing";
  EXPECT_FALSE(call("main", "detector_rule_set", R"({"appid":"zoom","rule":"kadang"})").ok);
  EXPECT_FALSE(call("main", "detector_rule_set", R"({"rule":"tanya"})").ok);
  // Still the one event of the accepted rule, so the refused calls announced nothing.
  EXPECT_EQ(shell.payloads("settings:changed").size(), 1u);
}

TEST_F(Detection, AFailedSaveIsReportedAndTheValueStaysInMemory) {
  start_detection();
  // Stays broken for the rest of the test, so the save of the pause further down fails as well.
  files.break_op(testing_support::FsOp::rename);
  auto r = call("main", "detector_rule_set", R"({"appid":"zoom","rule":"abaikan"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json), (Json{{"code", "server"}, {"message", "Gagal menyimpan aturan deteksi."}}));
  // The new rule is in force for this run although the command reported an error, so a failed save
  // must not be read as an unchanged setting.
  EXPECT_EQ(app->settings_copy().deteksi_per_aplikasi.at("zoom"), DetectionMode::abaikan);
  show_pill(*app);
  r = call("tray", "detector_pause", R"({"minutes":30})");
  EXPECT_EQ(Json::parse(r.json), (Json{{"code", "server"}, {"message", "Gagal menyimpan status jeda deteksi."}}));
  EXPECT_TRUE(app->settings_copy().deteksi_jeda_sampai_ms.has_value());
  EXPECT_TRUE(visible("pil")) << "nothing is hidden after a failed save";
  EXPECT_TRUE(shell.payloads("settings:changed").empty());
}

TEST_F(Detection, TheCatalogCommandAnswersTheCatalogInUse) {
  start_detection();
  const Json k = answer("detector_catalog");
  EXPECT_EQ(k["versi"], 1);
  EXPECT_EQ(k["aplikasi"][0]["exe"], Json::array({"zoom.exe"}));
  EXPECT_EQ(k["rapatWeb"][0]["id"], "google-meet");
  auto replaced = load_catalog(R"({"versi":1,"aplikasi":[{"id":"z","nama":"Z","jenis":"native","exe":["Zoom.EXE"],
      "paket":[],"judulRapat":[]}],"rapatWeb":[]})");
  ASSERT_TRUE(replaced.ok());
  // Swapped in directly, without a fetch, to show that the command reads the detector's present
  // catalog.
  service->detector()->replace_catalog(*replaced);
  // Compared as exact text, so the field order counts, as do the lower-cased exe and the empty
  // catatan that the input did not have.
  EXPECT_EQ(raw("detector_catalog"),
            R"({"versi":1,"catatan":"","aplikasi":[{"id":"z","nama":"Z","jenis":"native","exe":["zoom.exe"],)"
            R"("paket":[],"judulRapat":[]}],"rapatWeb":[]})");
}

TEST_F(Detection, AQuitStopsTheThreadAtOnce) {
  start_detection();
  ASSERT_TRUE(service->thread_running());
  // Lets the fetch end first, so the time measured below is that of waking and joining the thread
  // and not of waiting for a fetch.
  rt.settle();  // the catalog fetch task
  const auto asked = std::chrono::steady_clock::now();
  host->shut_down();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "the 30 s wait is woken";
  EXPECT_FALSE(service->thread_running());
  // Reads of the process list stand for passes here. The count is taken after the join, and the
  // store change that follows would start a pass if the thread were still there.
  const int passes = processes.reads();
  consent.program_started({"NonPackaged", kZoom}, 5);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(processes.reads(), passes) << "no pass after the stop";
}

// While it is held, no new thread of this process can get a stack.
class NoNewThreads {
 public:
  // Sets the default stack size of new threads to 2^50 bytes, more than a process can map, so
  // creating one fails and std::thread throws system_error. Threads that already run keep their
  // stacks. The old defaults are saved first for the destructor to put back.
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  // A copy would restore and destroy the saved attributes a second time.
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

// Proves that the trick works on this system: true when a plain thread is refused. The guard ends
// with the function, so threads can start again afterwards.
bool threads_refused() {
  NoNewThreads refused;
  try {
    std::thread([] {}).join();
    return false;
  } catch (const std::system_error&) {
    return true;
  }
}

TEST_F(Detection, TheProgramStartsWithoutDetectionWhenItsThreadCannotStart) {
  // Without this check the test below could pass or fail for reasons that have nothing to do with
  // a refused thread.
  ASSERT_TRUE(threads_refused()) << "the test's means of refusing threads";
  // Does the work of start_detection by hand, because that helper waits for a first pass, which
  // never comes without the thread.
  auto made = std::make_unique<DetectionService>(DetectionPlatform{consent, processes, windows});
  service = made.get();
  modules.detection = std::move(made);
  {
    // Held just while the desktop starts, so the checks after it run under normal conditions.
    NoNewThreads refused;
    start_desktop();
  }
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(service->thread_running());
  EXPECT_TRUE(visible("main")) << "the first window opened";
  // The detector was built in attach and answers commands without its thread.
  EXPECT_EQ(raw("detector_state"), R"({"meetings":[],"izin":"diizinkan","dijeda":false})");
}

// No service is put among the modules, so the desktop starts without one and the command answers
// with a message instead of a state.
TEST_F(Detection, WithoutTheDetectorTheCommandsAreNotAvailable) {
  start_desktop();
  auto r = call("main", "detector_state");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json)["message"], "Fitur ini belum tersedia di versi aplikasi ini.");
}

}  // namespace
}  // namespace talvoro
