// For the real-window tests: a skip when no display is there, turning the
// GLib main context from the test thread, and leak suppressions for the
// toolkit's own caches (GTK, WebKit, fontconfig keep them for the process's
// life). Include in exactly one file of a test executable.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libcairo.so\n"
         "leak:libpango\n"
         "leak:libharfbuzz.so\n"
         "leak:libayatana\n"
         "leak:libdbusmenu\n"
         "leak:libX11.so\n"
         "leak:libatk\n"
         "leak:libatspi\n"
         "leak:libepoxy\n"
         "leak:libgdk_pixbuf\n"
         "leak:libsoup-3.0.so\n"
         "leak:libdbus-1.so\n";
}

namespace talvoro::testing_support {

#define SKIP_WITHOUT_DISPLAY()                                                        \
  do {                                                                                \
    const char* d = std::getenv("DISPLAY");                                           \
    if (d == nullptr || *d == '\0') GTEST_SKIP() << "no X display (run under Xvfb)"; \
  } while (0)

// Turns the default main context until `done` holds or `bound` passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `fn` on a thread of its own while this thread, the shell's UI thread,
// goes on serving the main context. A quit runs its shut-down once the main
// loop has ended, when a thread's call into the shell is answered at once;
// with the loop still live, a shut-down that joins such a thread on the UI
// thread would wait on it forever.
inline void run_beside_ui(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fn();
    done = true;
  });
  while (!done) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  worker.join();
}

inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

}  // namespace talvoro::testing_support
