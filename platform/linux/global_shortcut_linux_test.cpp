#include "platform/linux/global_shortcut_linux.h"

#include <gtest/gtest.h>
#include <X11/keysym.h>

namespace talvoro::platform {
namespace {

TEST(ParseAccelerator, ReadsTheRegistrationForm) {
  struct Case {
    const char* text;
    std::optional<Accelerator> want;
  };
  const Case cases[] = {
      {"Control+Alt+KeyN", Accelerator{true, true, false, XK_n}},
      {"Shift+Control+F5", Accelerator{true, false, true, XK_F5}},
      {"Alt+Digit7", Accelerator{false, true, false, XK_7}},
      {"Control+F12", Accelerator{true, false, false, XK_F12}},
      {"KeyA", Accelerator{false, false, false, XK_a}},  // the facility does not insist on a modifier
      {"Control+F13", std::nullopt},
      {"Control+F0", std::nullopt},
      {"Control+F05", std::nullopt},
      {"Control+Control+KeyN", std::nullopt},
      {"Control+KeyN+KeyM", std::nullopt},
      {"Control+Alt", std::nullopt},
      {"Ctrl+KeyN", std::nullopt},
      {"Control+Keyn", std::nullopt},
      {"Control+N", std::nullopt},
      {"Control++KeyN", std::nullopt},
      {"", std::nullopt},
      {"Control+Space", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace talvoro::platform
