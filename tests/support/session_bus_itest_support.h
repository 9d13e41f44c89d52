// For the real-window tests that need a session bus of their own (a portal
// played by the test, a bus that goes away): a private dbus-daemon made this
// process's session bus, and a shell window on a stub page.
#pragma once

#include <signal.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/shell_linux.h"

namespace talvoro::testing_support {

// A bus daemon listening in `folder`, set as DBUS_SESSION_BUS_ADDRESS; it is
// stopped by its pid, at the latest when this goes.
struct PrivateSessionBus {
  pid_t pid = 0;
  std::string address;

  bool start(const std::filesystem::path& folder) {
    FILE* p = ::popen(("dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:path=" +
                       (folder / "bus").string() + " 2>/dev/null")
                          .c_str(),
                      "r");
    if (p == nullptr) return false;
    std::array<char, 512> addr{};
    std::array<char, 64> pid_text{};
    const bool read = std::fgets(addr.data(), addr.size(), p) && std::fgets(pid_text.data(), pid_text.size(), p);
    ::pclose(p);
    if (!read) return false;
    pid = std::atoi(pid_text.data());
    address = addr.data();
    address.erase(address.find_last_not_of('\n') + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return pid > 0;
  }
  void stop() {
    if (pid > 0) ::kill(pid, SIGTERM);
    pid = 0;
  }
  ~PrivateSessionBus() { stop(); }
};

// The window "main", hidden, on a page that shows one line.
inline Status open_hidden_stub_window(platform::ShellLinux& shell) {
  platform::PageSource pages;
  pages.find = [](std::string_view) -> std::optional<platform::PageAsset> {
    return platform::PageAsset{"text/html", "<p>t</p>"};
  };
  shell.set_page_source(std::move(pages));
  platform::WindowOptions w;
  w.label = "main";
  w.page = "index.html";
  w.visible = false;
  return shell.create_window(w);
}

}  // namespace talvoro::testing_support
