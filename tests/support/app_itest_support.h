// For the tests that run the application on the real Linux shell (Xvfb in
// CI): the shell on the embedded interface, a runtime on the system clock and
// the setup step with the modules a test gives, in the order the program
// starts them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/folders_linux.h"
#include "platform/linux/os_version_linux.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/time_source_linux.h"
#include "platform/sim/sim_shell.h"
#include "src/config/app_context.h"
#include "src/config/permissions.h"
#include "src/shell/desktop.h"
#include "src/shell/startup.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/test_support.h"

namespace talvoro::testing_support {

// Points the XDG data and configuration homes into `folder`. Before any
// thread of the test starts: setenv moves the environment under a getenv
// running elsewhere.
inline void use_xdg_homes_in(const std::filesystem::path& folder) {
  ::setenv("XDG_DATA_HOME", (folder / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
}

// What the program's composition root makes around its modules. Whatever a
// test's modules hold on to is declared before this, so that it outlives
// them.
struct AppOnDisplay {
  // Makes the shell with its files in `data_folder` and its socket in
  // `runtime_folder`, starts the runtime and serves the embedded pages; with
  // `claim_single_instance` this copy becomes the running one.
  void open_shell(const std::filesystem::path& data_folder, const std::filesystem::path& runtime_folder,
                  bool claim_single_instance = false) {
    platform::ShellLinuxOptions o;
    o.app_identifier = "id.talvoro.test";
    o.product_name = "talvoro";
    o.data_folder = data_folder;
    o.runtime_folder = runtime_folder;
    std::filesystem::create_directories(o.data_folder);
    auto made = platform::ShellLinux::create(o, real_files());
    ASSERT_TRUE(made.ok()) << made.error().message;
    shell = std::move(*made);
    runtime.start();
    auto context = config::build_app_context();
    ASSERT_TRUE(context.ok());
    shell->set_page_source(embedded_page_source(context->csp));
    if (claim_single_instance) {
      ASSERT_TRUE(shell->single_instance().claim_single_instance({"/test/talvoro"}).value_or(false));
    }
  }

  // Runs setup on the open shell, the pages' calls checked by the program's
  // own grants.
  void set_up(AppModules modules, std::string base_url = "https://talvoro.id") {
    host = std::make_unique<AppHost>(config::gate_allows);
    shell->set_handlers(host->handlers());
    SetupOptions options;
    options.base_url = std::move(base_url);
    options.build_channel = "beta";
    AppEnv env{*shell, opener, os, folders, real_files(), runtime};
    auto done = host->setup(env, std::move(modules), std::move(options));
    ASSERT_TRUE(done.ok()) << done.error().message;
  }

  // Stops the runtime while the main context turns, then closes the shell.
  void stop() {
    run_beside_ui([&] { runtime.stop(); });
    shell.reset();
  }

  // The same after every module's shut-down.
  void shut_down_and_stop() {
    run_beside_ui([&] {
      if (host) host->shut_down();
      runtime.stop();
    });
    shell.reset();
  }

  std::unique_ptr<platform::ShellLinux> shell;
  platform::SystemTimeSource time;
  rt::Runtime runtime{time};
  platform::SimOpener opener;
  platform::LinuxOsInfo os;
  platform::XdgFolders folders{"id.talvoro.test", real_files()};
  std::unique_ptr<AppHost> host;
};

}  // namespace talvoro::testing_support
