// The global shortcut on a real X server, keys typed with xdotool (XTEST).
#include "platform/linux/global_shortcut_linux.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Status, ...) clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <thread>

#include "tests/support/gtk_itest_support.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace talvoro::testing_support;

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shortcuts_ = std::make_unique<X11Shortcuts>([this](std::string_view accel, KeyState state) {
      presses_.emplace_back(std::string(accel), state);
    });
  }
  void TearDown() override { shortcuts_.reset(); }

  // Runs xdotool while the main loop turns, so the grab's events arrive.
  void type(const std::string& args) {
    std::thread t([args] { EXPECT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; });
    pump_for(50ms);
    t.join();
    pump_for(300ms);
  }

  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::vector<std::pair<std::string, KeyState>> presses_;
};

// One test for everything typed: tests run in parallel, and keys typed by
// two of them at once would reach each other's grabs.
TEST_F(GlobalShortcutTest, AHeldComboFiresOnceAndARefusedOneRegistersLater) {
  ASSERT_OK(shortcuts_->register_shortcut("Control+Alt+KeyJ"));
  // Held for a second (the server repeats the key meanwhile), and pressed
  // again without a release, as a repeating keyboard does.
  type("keydown ctrl+alt+j sleep 1 keydown j keydown j keyup j keyup alt keyup ctrl");
  ASSERT_EQ(presses_.size(), 2u);
  EXPECT_EQ(presses_[0], std::make_pair(std::string("Control+Alt+KeyJ"), KeyState::pressed));
  EXPECT_EQ(presses_[1], std::make_pair(std::string("Control+Alt+KeyJ"), KeyState::released));

  // A second stroke counts again; Num Lock on changes nothing.
  presses_.clear();
  type("key ctrl+alt+j");
  type("key Num_Lock key ctrl+alt+j key Num_Lock");
  ASSERT_EQ(presses_.size(), 4u);
  EXPECT_EQ(presses_[2].second, KeyState::pressed);

  // Other modifiers do not match.
  presses_.clear();
  type("key ctrl+shift+j");
  EXPECT_TRUE(presses_.empty());

  ASSERT_OK(shortcuts_->unregister_all());
  type("key ctrl+alt+j");
  EXPECT_TRUE(presses_.empty());
  presses_.clear();

  // Another X client holds Ctrl+Alt+K.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const auto keycode = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, keycode, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  EXPECT_FALSE(shortcuts_->register_shortcut("Control+Alt+KeyK").ok());
  EXPECT_FALSE(shortcuts_->register_shortcut("Control+Alt+KeyK").ok());  // still refused, no half grab left

  XUngrabKey(other, keycode, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  XCloseDisplay(other);

  ASSERT_OK(shortcuts_->register_shortcut("Control+Alt+KeyK"));
  type("key ctrl+alt+k");
  ASSERT_EQ(presses_.size(), 2u);
  EXPECT_EQ(presses_[0].first, "Control+Alt+KeyK");
}

TEST_F(GlobalShortcutTest, InvalidTextsAreRefusedWithoutTouchingTheServer) {
  EXPECT_FALSE(shortcuts_->register_shortcut("Ctrl+Alt+N").ok());
  EXPECT_FALSE(shortcuts_->register_shortcut("Control+Alt+F13").ok());
}

}  // namespace
}  // namespace talvoro::platform
