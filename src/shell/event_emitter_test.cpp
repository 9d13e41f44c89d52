/*
 * Runs the emitter against a simulated shell that records each page send with its label, payload
 * and delivery, and that can be told to fail a call. Native listeners are checked through local
 * variables they capture by reference, so each test can compare what the pages got with what the
 * listeners heard. The last tests compare payload texts literally, which fixes key order, spacing
 * and number format.
 */
#include "src/shell/event_emitter.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/sim_shell.h"

namespace talvoro {
namespace {

using platform::SimShell;

TEST(EventEmitter, BroadcastsAndLabelledSendsReachThePagesThenTheListeners) {
  SimShell shell;
  EventEmitter events(shell);
  std::vector<std::string> heard;
  // Listens to one event only, so the nav:goto send below must reach the pages without appearing
  // in heard.
  events.listen("live:state", [&](std::string_view p) { heard.emplace_back(p); });

  ASSERT_TRUE(events.emit("", "live:state", R"({"status":"live"})").ok());
  ASSERT_TRUE(events.emit("main", "nav:goto", R"({"route":"/beranda"})").ok());

  const std::vector<SimShell::SentEvent> expected = {
      {"", "live:state", R"({"status":"live"})"},
      {"main", "nav:goto", R"({"route":"/beranda"})", platform::PageDelivery::kept_until_heard},
  };
  EXPECT_EQ(shell.events(), expected);
  EXPECT_EQ(heard, std::vector<std::string>{R"({"status":"live"})"});
}

// The meter skips hidden windows; a navigation waits for a page still
// loading; every other event goes to every page as it is.
TEST(EventEmitter, OnlyTheMeterSkipsHiddenWindowsAndOnlyANavigationIsKept) {
  SimShell shell;
  EventEmitter events(shell);
  using platform::PageDelivery;
  const std::pair<const char*, PageDelivery> cases[] = {
      {"audio:level", PageDelivery::shown_only},         {"nav:goto", PageDelivery::kept_until_heard},
      {"recording:state", PageDelivery::every_page},     {"live:state", PageDelivery::every_page},
      {"transcript:segment", PageDelivery::every_page},  {"meeting:detected", PageDelivery::every_page},
      {"auth:changed", PageDelivery::every_page},
  };
  for (const auto& [name, delivery] : cases) {
    // Clearing first leaves one recorded send per case, so index 0 belongs to the case being
    // checked.
    shell.clear_events();
    ASSERT_TRUE(events.emit("", name, "{}").ok());
    ASSERT_EQ(shell.events().size(), 1u) << name;
    EXPECT_EQ(shell.events()[0].delivery, delivery) << name;
  }
}

TEST(EventEmitter, ListenersRunOnTheSendingThreadAndAThrowingOneIsSkipped) {
  SimShell shell;
  EventEmitter events(shell);
  std::thread::id where;
  int later = 0;
  // Registered before the counting listener and so called first: later reaches 1 only if the loop
  // goes on after the exception.
  events.listen("live:state", [](std::string_view) { throw std::runtime_error("rusak"); });
  events.listen("live:state", [&](std::string_view) {
    where = std::this_thread::get_id();
    ++later;
  });
  std::thread::id sender;
  // Sending from a second thread tells the sender's thread apart from the one that registered the
  // listeners. The join comes before the checks, so the variables are read only after that thread
  // has finished writing them.
  std::thread([&] {
    sender = std::this_thread::get_id();
    EXPECT_TRUE(events.emit("", "live:state", "{}").ok());
  }).join();
  EXPECT_EQ(later, 1);
  EXPECT_EQ(where, sender);
}

TEST(EventEmitter, AListenerMayUnlistenItselfWhileBeingCalled) {
  SimShell shell;
  EventEmitter events(shell);
  int calls = 0;
  std::uint64_t id = 0;
  // The lambda holds id by reference, so it reads the value assigned after listen returned. Its
  // unlisten call takes the emitter's mutex, which would deadlock if emit still held it while
  // calling listeners.
  id = events.listen("a:b", [&](std::string_view) {
    ++calls;
    events.unlisten(id);
  });
  (void)events.emit("", "a:b", "1");
  (void)events.emit("", "a:b", "2");
  // The first send calls the listener, which removes itself; the second finds no entry.
  EXPECT_EQ(calls, 1);
}

TEST(EventEmitter, AFailedDeliveryIsReportedAndSkipsTheListeners) {
  SimShell shell;
  EventEmitter events(shell);
  int calls = 0;
  events.listen("a:b", [&](std::string_view) { ++calls; });
  shell.fail_call("emit_to_pages");
  EXPECT_FALSE(events.emit("", "a:b", "1").ok());
  EXPECT_EQ(calls, 0);
  // Both names are refused before the shell is asked, so these results do not depend on the
  // failure set above.
  EXPECT_FALSE(events.emit("", "bad name", "1").ok());
  EXPECT_FALSE(events.emit("", "", "1").ok());
}

TEST(EventEmitter, PayloadsAreCompact) {
  SimShell shell;
  EventEmitter events(shell);
  Pengaturan p;
  // Given as zoom then meet, but expected below as meet then zoom: the text follows key order, not
  // the order written here.
  p.deteksi_per_aplikasi = {{"zoom", DetectionMode::otomatis}, {"meet", DetectionMode::abaikan}};
  ASSERT_TRUE(emit_settings_changed(events, p).ok());
  OrderedJson meeting = OrderedJson::object();
  meeting["id"] = "m1";
  ASSERT_TRUE(emit_meeting_detected(events, meeting, DetectionMode::otomatis, "2026-01-01T00:00:00.000Z").ok());
  auto sent = shell.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, serialize_pengaturan(p));
  EXPECT_EQ(sent[0].payload.find(' '), std::string::npos);
  EXPECT_NE(sent[0].payload.find(R"("deteksi_per_aplikasi":{"meet":"abaikan","zoom":"otomatis"})"), std::string::npos);
  EXPECT_EQ(sent[1].payload,
            R"({"meeting":{"id":"m1"},"mode":"otomatis","started_at":"2026-01-01T00:00:00.000Z"})");
}

TEST(EventEmitter, AudioLevelsUseTheShortestFloatTextAndNameTheSource) {
  // 1.0f has no decimal part in the text, and true selects "suara_pc" as the source.
  EXPECT_EQ(audio_level_payload(0.1f, 1.0f, true, "diizinkan"),
            R"({"anda":0.1,"peserta":1,"peserta_sumber":"suara_pc","mik_izin":"diizinkan"})");
  // 0.33333334 has as many digits as this float needs to read back unchanged.
  EXPECT_EQ(audio_level_payload(0.0f, 0.33333334f, false, "ditolak"),
            R"({"anda":0,"peserta":0.33333334,"peserta_sumber":"aplikasi","mik_izin":"ditolak"})");
  // NaN becomes 0 while the other level keeps its value, so the payload stays valid JSON.
  EXPECT_EQ(audio_level_payload(std::numeric_limits<float>::quiet_NaN(), 0.5f, false, "tidak_diketahui"),
            R"({"anda":0,"peserta":0.5,"peserta_sumber":"aplikasi","mik_izin":"tidak_diketahui"})");
}

}  // namespace
}  // namespace talvoro
