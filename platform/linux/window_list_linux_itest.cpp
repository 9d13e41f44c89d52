// Windows made on the test display with XCB, read back by the window list.
#include "platform/linux/window_list_linux.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sound_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_test_window.h"

namespace talvoro::platform {

void PrintTo(const WindowTitle& w, std::ostream* os) { *os << "{" << w.pid << ", \"" << w.title << "\"}"; }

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

// A display of its own, where the test plays the window manager: what it
// publishes on the root decides which windows count, and in which order.
TEST(X11WindowList, AWindowManagersClientListDecidesWhichWindowsCountAndTheirOrder) {
  testing_support::TempDir dir;
  const auto number_file = dir / "display";
  const pid_t server = testing_support::spawn_group(
      {"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>'" + number_file.string() + "'"});
  std::string number;
  for (int i = 0; i < 200 && number.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    number = testing_support::read_text(number_file).value_or("");
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  }
  if (number.empty()) {
    testing_support::stop_group(server);
    GTEST_SKIP() << "Xvfb did not start";
  }
  const std::string display = ":" + number;
  X11WindowList list(display);
  {
    testing_support::X11TestWindows x(display.c_str());
    ASSERT_TRUE(x.ok());
    const auto a = x.make("A", nullptr, 1);
    const auto b = x.make("B", nullptr, 2);
    x.make("not a client", nullptr, 3);  // a frame or helper window of the manager
    EXPECT_EQ(list.list_window_titles().size(), 3u) << "no manager: the root's children";

    // A manager that frames its clients but publishes no client list (as
    // weston's does for XWayland): each client, marked by its WM_STATE, sits
    // in an untitled frame on the root; the clients count in their frames'
    // order, the frames themselves do not.
    {
      const auto framed_a = x.make("Rapat di bingkai", nullptr, 6);
      const auto frame_a = x.make(nullptr, nullptr, 0);
      x.set_wm_state(framed_a, 1);
      x.reparent(framed_a, frame_a);
      const auto framed_b = x.make(nullptr, "Bingkai kedua", 7);
      const auto frame_b = x.make(nullptr, nullptr, 0);
      x.set_wm_state(framed_b, 1);
      x.reparent(framed_b, frame_b);
      const auto minimised = x.make("Diminimalkan", nullptr, 9, false);
      x.set_wm_state(minimised, 3);
      const auto frame_m = x.make(nullptr, nullptr, 0, false);
      x.reparent(minimised, frame_m);
      EXPECT_EQ(list.list_window_titles(), (std::vector<WindowTitle>{{9, "Diminimalkan"},
                                                                     {7, "Bingkai kedua"},
                                                                     {6, "Rapat di bingkai"},
                                                                     {3, "not a client"},
                                                                     {2, "B"},
                                                                     {1, "A"}}));
      for (auto w : {frame_m, frame_b, frame_a}) x.destroy(w);
    }

    const auto manager = x.make_wm_check();
    x.set_root_list("_NET_CLIENT_LIST", {a, b});
    EXPECT_EQ(list.list_window_titles(), (std::vector<WindowTitle>{{2, "B"}, {1, "A"}}));
    x.set_root_list("_NET_CLIENT_LIST_STACKING", {b, a});  // bottom to top: A in front
    EXPECT_EQ(list.list_window_titles(), (std::vector<WindowTitle>{{1, "A"}, {2, "B"}}));

    // The manager unmaps a client it minimises and marks it iconic: the
    // window still counts, as a minimised window does on Windows. An
    // unmapped client that is not iconic (withdrawn) does not.
    const auto minimised = x.make("Zoom Meeting", nullptr, 4, false);
    x.set_wm_state(minimised, 3);
    const auto withdrawn = x.make("Withdrawn", nullptr, 5, false);
    x.set_wm_state(withdrawn, 0);
    x.set_root_list("_NET_CLIENT_LIST_STACKING", {minimised, withdrawn, b, a});
    EXPECT_EQ(list.list_window_titles(), (std::vector<WindowTitle>{{1, "A"}, {2, "B"}, {4, "Zoom Meeting"}}));

    // The manager quits (or crashes) and leaves its lists on the root as they
    // were: they name none of the windows opened since, so the root's
    // children count again. Lists beside a check window that names another
    // window are not a running manager's either.
    x.destroy(manager);
    const auto later = x.make("Dibuka kemudian", nullptr, 10);
    const std::vector<WindowTitle> unmanaged{
        {10, "Dibuka kemudian"}, {4, "Zoom Meeting"}, {3, "not a client"}, {2, "B"}, {1, "A"}};
    EXPECT_EQ(list.list_window_titles(), unmanaged) << "the manager quit";
    x.set_root_list("_NET_SUPPORTING_WM_CHECK", {later});
    EXPECT_EQ(list.list_window_titles(), unmanaged) << "a check window that does not name itself";
  }
  testing_support::stop_group(server);
  EXPECT_TRUE(list.list_window_titles().empty()) << "the server has gone: the kept connection is dropped";
  EXPECT_TRUE(list.list_window_titles().empty()) << "and connecting again fails quietly";
}

TEST(X11WindowList, NoDisplayGivesAnEmptyList) {
  X11WindowList list(std::string(":97531"));
  EXPECT_TRUE(list.list_window_titles().empty());
}

}  // namespace
}  // namespace talvoro::platform
