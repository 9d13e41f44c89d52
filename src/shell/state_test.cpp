/*
 * Checks that the free functions of the state reach the shell, and that notify and apply_autostart
 * swallow a failure there.
 */
#include "src/shell/state.h"

#include "tests/app/app_fixture.h"

namespace talvoro {
namespace {

using testing_support::AppFixture;

class StateServices : public AppFixture {};

TEST_F(StateServices, NotificationsAndTheStartupEntryGoToTheShellAndFailSilently) {
  start();
  notify(*app, "Notulen Rapat siap", "");
  ASSERT_TRUE(show_desktop_notification(*app, 202602, "Pembaruan siap", "Versi 0.5.0").ok());
  auto shown = shell.shown_notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id, std::nullopt);
  EXPECT_EQ(shown[0].title, "Notulen Rapat siap");
  EXPECT_EQ(shown[0].body, "");
  EXPECT_EQ(shown[1].id, 202602);

  shell.fail_call("show_notification");
  // Returns nothing, so the refused notification must simply pass without an exception.
  notify(*app, "x", "y");
  shell.fail_call("disable_autostart");
  apply_autostart(*app, false);
  // The refused call left no entry state behind; enabling is a different call and still works.
  EXPECT_EQ(shell.autostart_state(), std::nullopt);
  apply_autostart(*app, true);
  EXPECT_EQ(shell.autostart_state(), true);
  EXPECT_EQ(serialize_tema(Tema::gelap), "gelap");
  // A value outside the enumeration falls back to the light theme's text.
  EXPECT_EQ(serialize_tema(static_cast<Tema>(7)), "terang");
}

}  // namespace
}  // namespace talvoro
