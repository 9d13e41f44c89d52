/*
 * Exercises the simulated shell through the same calls the program makes, then checks returned
 * statuses, scripted state and what the handlers collected. Tests that need a shell build their
 * own, so windows, shortcuts and scripted failures do not carry over between them. Handlers
 * capture locals by reference, which works because those locals live until the test body ends.
 */
#include "platform/sim/sim_shell.h"

#include <thread>

#include <gtest/gtest.h>

namespace talvoro::platform {
namespace {

TEST(Responder, OnlyTheFirstAnswerCountsAndADroppedOneRejects) {
  std::vector<Responder::Reply> got;
  {
    Responder r([&](Responder::Reply reply) { got.push_back(std::move(reply)); });
    // Copies share one answer: resolve through the copy settles it, so the later reject through r
    // is dropped.
    Responder copy = r;
    copy.resolve("1");
    r.reject("\"x\"");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].json, "1");

  // Clearing first makes the count of 1 below belong to the rejection that r delivers when it is
  // destroyed unanswered.
  got.clear();
  { Responder r([&](Responder::Reply reply) { got.push_back(std::move(reply)); }); }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].json, "\"perintah tidak dijawab\"");
}

TEST(SimShell, CommandCallsCarryTheLabelAndAnswerLater) {
  SimShell shell;
  std::optional<Responder> kept;
  ShellHandlers h;
  h.command = [&](CommandCall c) {
    EXPECT_EQ(c.label, "tray");
    EXPECT_EQ(c.name, "app_info");
    // The kept copy outlives the handler; without it the last responder would go unanswered and
    // the box would hold a rejection.
    kept = c.responder;
  };
  shell.set_handlers(std::move(h));
  auto box = shell.call("tray", "app_info");
  EXPECT_FALSE(box->reply());
  std::thread([&] { kept->resolve("null"); }).join();
  ASSERT_TRUE(box->wait(std::chrono::milliseconds(100)));
  EXPECT_EQ(box->reply()->json, "null");
}

TEST(SimShell, WindowsAreMadeOncePerLabelAndCloseOnlyThroughDestroy) {
  SimShell shell;
  WindowOptions o;
  o.label = "main";
  o.visible = false;
  ASSERT_TRUE(shell.create_window(o).ok());
  EXPECT_FALSE(shell.create_window(o).ok());
  EXPECT_FALSE(*shell.is_visible("main"));
  ASSERT_TRUE(shell.show("main").ok());
  EXPECT_TRUE(*shell.is_visible("main"));
  // No window "pil" was made, so even the query reports an error instead of a plain false.
  EXPECT_FALSE(shell.hide("pil").ok());
  EXPECT_FALSE(shell.is_visible("pil").ok());
  // The window still exists here, so the refusal comes from the script alone, and destroy_window
  // is not affected by it.
  shell.fail_call("show", "main");
  EXPECT_FALSE(shell.show("main").ok());
  ASSERT_TRUE(shell.destroy_window("main").ok());
  EXPECT_FALSE(shell.window_exists("main"));
}

// The check lives in the interface's front, so the Linux shell refuses the same.
TEST(ShellFront, AnEmptyWindowLabelOrTrayIdIsRefusedBeforeTheBackend) {
  SimShell shell;
  WindowOptions o;
  EXPECT_EQ(shell.windows().create_window(o).error().message, "label jendela kosong");
  EXPECT_FALSE(shell.windows().window_exists(""));
  EXPECT_FALSE(shell.windows().show("").ok());
  TraySpec t;
  EXPECT_EQ(shell.tray().create_tray(t).error().message, "id tray kosong");
  EXPECT_FALSE(shell.tray().set_tray_tooltip("", "x").ok());
  EXPECT_TRUE(shell.calls().empty()) << "nothing reached the backend";
}

TEST(SimShell, ShortcutTextsFollowTheKeyCodeNaming) {
  SimShell shell;
  for (const char* ok : {"Control+Alt+KeyN", "Shift+Digit7", "Control+F5", "Alt+F12"}) {
    EXPECT_TRUE(shell.shortcut_is_valid(ok)) << ok;
  }
  // In order: no key, N without its Key prefix, a function key past F12, two keys, Ctrl for
  // Control, a repeated modifier, a leading zero, and empty text.
  for (const char* bad : {"Control+Alt", "Control+N", "Control+F13", "Control+KeyN+KeyM", "Ctrl+KeyN",
                          "Control+Control+KeyN", "Control+F05", ""}) {
    EXPECT_FALSE(shell.shortcut_is_valid(bad)) << bad;
  }
  shell.hold_shortcut_elsewhere("Control+Alt+KeyN");
  EXPECT_FALSE(shell.register_shortcut("Control+Alt+KeyN").ok());
  EXPECT_TRUE(shell.register_shortcut("Control+Alt+KeyM").ok());
}

TEST(SimShell, LinkArgsAreOfferedOnlyForExactlyOneRegisteredSchemeUrl) {
  SimShell shell;
  std::vector<std::string> got;
  ShellHandlers h;
  h.links = [&](std::string_view json) { got.emplace_back(json); };
  shell.set_handlers(std::move(h));
  ASSERT_TRUE(shell.register_link_scheme("talvoro").ok());
  // The scheme matches in any letter case, yet the link is passed on exactly as written. The next
  // two calls add nothing: one has an unregistered scheme, the other has two arguments after the
  // program path.
  shell.offer_link_args({"/usr/bin/talvoro", "TALVORO://auth?code=1"});
  shell.offer_link_args({"/usr/bin/talvoro", "https://x"});
  shell.offer_link_args({"/usr/bin/talvoro", "x", "talvoro://auth"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R"(["TALVORO://auth?code=1"])");
}

TEST(SimShell, RunServesPostedWorkUntilExit) {
  SimShell shell;
  int ran = 0;
  ASSERT_TRUE(shell.post([&] { ++ran; }).ok());
  // Queued before run starts; the 3 given to exit becomes the return value of run.
  ASSERT_TRUE(shell.post([&] { shell.exit(3); }).ok());
  EXPECT_EQ(shell.run(), 3);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(shell.post([] {}).ok());
  EXPECT_FALSE(shell.emit_to_pages("", "a:b", "1").ok());
}

}  // namespace
}  // namespace talvoro::platform
