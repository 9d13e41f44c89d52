// Windows made on the test display with XCB, read back by the window list.
#include "platform/linux/window_list_linux.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/x11_test_window.h"

namespace talvoro::platform {
namespace {

TEST(X11WindowList, ListsViewableTitledWindowsFrontToBackWithTheirOwners) {
  const char* d = std::getenv("DISPLAY");
  if (d == nullptr || *d == '\0') GTEST_SKIP() << "no X display (run under Xvfb)";
  testing_support::X11TestWindows x;
  // Names unique to this run, so other tests' windows on the display do not matter.
  const std::string tag = std::to_string(::getpid());
  const std::string meet = "Meet \xE2\x80\x93 abc-defg-hij " + tag;
  const std::string latin1 = "Caf\xE9 " + tag;  // WM_NAME in Latin-1
  const auto back = x.make(meet.c_str(), "fallback", 4242, true);
  const auto front = x.make(nullptr, latin1.c_str(), 0, true);
  const auto hidden_title = "tersembunyi " + tag;
  const auto hidden = x.make(hidden_title.c_str(), nullptr, 7, false);
  const auto untitled = x.make(nullptr, nullptr, 8, true);

  X11WindowList list;
  std::vector<WindowTitle> mine;
  for (const auto& w : list.list_window_titles()) {
    if (w.title.find(tag) != std::string::npos) mine.push_back(w);
  }
  EXPECT_EQ(mine, (std::vector<WindowTitle>{{0, "Caf\xC3\xA9 " + tag}, {4242, meet}}));
  const auto again = list.list_window_titles();
  EXPECT_TRUE(std::any_of(again.begin(), again.end(), [&](const WindowTitle& w) { return w.title == meet; }))
      << "the kept connection reads again";
  for (auto w : {back, front, hidden, untitled}) x.destroy(w);
}

TEST(X11WindowList, NoDisplayGivesAnEmptyList) {
  X11WindowList list(std::string(":97531"));
  EXPECT_TRUE(list.list_window_titles().empty());
}

}  // namespace
}  // namespace talvoro::platform
