// An application on the simulated platform: temporary folders, the simulated
// shell, opener and OS, a runtime on virtual time, and the setup step run
// with the modules a test gives (the others not built).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/base/file_system.h"
#include "platform/sim/sim_folders.h"
#include "platform/sim/sim_shell.h"
#include "src/ipc/dispatcher.h"
#include "src/shell/setup.h"
#include "src/shell/startup.h"
#include "src/shell/state.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"

namespace talvoro::testing_support {

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() : folders(tmp.path()) {}

  AppEnv env() { return AppEnv{shell, opener, os, folders, files, rt.runtime()}; }

  std::filesystem::path data_dir() const { return tmp.path() / "data"; }
  std::filesystem::path settings_file() const { return data_dir() / "settings.json"; }

  // Runs setup; the commands are those of the shell, granted to every window
  // unless `grants` says otherwise.
  void start(AppModules modules = {}, SetupOptions options = {}) {
    if (options.base_url.empty()) options.base_url = "https://talvoro.id";
    if (options.build_channel.empty()) options.build_channel = "beta";
    host = std::make_unique<AppHost>(grants);
    shell.set_handlers(host->handlers());
    auto done = host->setup(env(), std::move(modules), std::move(options));
    ASSERT_TRUE(done.ok()) << done.error().message;
    app = host->state();
  }

  // A command call from the window `label`, answered synchronously or after
  // the runtime settles.
  platform::Responder::Reply call(const std::string& label, const std::string& name,
                                  const std::string& args = "{}") {
    auto box = shell.call(label, name, args);
    rt.settle_until([&] { return box->reply().has_value(); });
    auto reply = box->reply();
    if (!reply) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return *reply;
  }

  TempDir tmp;
  FaultyFileSystem files;
  platform::SimFolders folders;
  platform::SimShell shell;
  platform::SimOpener opener;
  platform::SimOsInfo os;
  TestRuntime rt;
  GrantCheck grants = [](std::string_view, std::string_view, std::string_view) { return true; };
  std::unique_ptr<AppHost> host;
  AppState* app = nullptr;
};

}  // namespace talvoro::testing_support
