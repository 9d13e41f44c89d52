/*
 * Brings the application up and connects the shell's events to its state. run_application installs
 * the host's handlers first, then claims the single instance, initialises the components, runs the
 * setup step and enters the event loop. Handlers can therefore fire before any state exists, and
 * ready_ guards them: setup sets it last and shut_down clears it before the modules stop.
 */
#include "src/shell/startup.h"

#include "base/threads.h"

#include "src/shell/base_url.h"
#include "src/shell/desktop.h"
#include "src/ipc/app_commands.h"
#include "src/ipc/settings_commands.h"

namespace talvoro {
namespace {

}  // namespace

void register_shell_commands(Dispatcher& d) {
  register_settings_commands(d);
  register_app_commands(d);
  register_desktop_commands(d);
}

// The handlers capture this, so the host must outlive their use by the shell.
platform::ShellHandlers AppHost::handlers() {
  platform::ShellHandlers h;
  h.command = [this](platform::CommandCall call) {
    if (!ready_) {
      // A command is answered even this early, so its caller is not left waiting; the inner quotes
      // make the text a JSON string.
      call.responder.reject("\"aplikasi belum siap\"");
      return;
    }
    dispatcher_->handle(std::move(call));
  };
  h.may_operate = [this](std::string_view label, std::string_view origin, std::string_view operation) {
    // With no grants_ function set the answer is no. Unlike the other handlers, this one does not
    // depend on ready_.
    return grants_ && grants_(label, origin, operation);
  };
  // Every other event goes to the desktop module once the state exists.
  auto with_state = [this](auto fn) {
    // fn is captured by copy because the with_state call that received it has returned by the time
    // an event arrives.
    return [this, fn](auto&&... args) {
      if (!ready_) return;
      try {
        fn(*state_, args...);
      } catch (...) {
        // An event handler that throws must not end the event loop.
      }
    };
  };
  h.window_event = with_state([](AppState& a, const platform::WindowEvent& e) { a.desktop().on_window_event(e); });
  h.tray_menu = with_state([](AppState& a, std::string_view id) { a.desktop().on_tray_menu(id); });
  h.tray_icon = with_state([](AppState& a, const platform::TrayEvent& e) { a.desktop().on_tray_icon_click(e); });
  h.shortcut = with_state([](AppState& a, std::string_view acc, platform::KeyState k) {
    a.desktop().on_global_shortcut(acc, k);
  });
  h.second_instance = with_state([](AppState& a, const std::vector<std::string>& args, const std::string&) {
    a.desktop().on_second_instance(args);
  });
  h.links = with_state([](AppState& a, std::string_view json) { a.desktop().on_deep_link_urls(json); });
  h.notification_click = with_state([](AppState& a, std::optional<std::int32_t> id) {
    // The id goes to both modules, with no choice made here about whose notification it was.
    a.updater().on_notification_click(id);
    a.upload().on_notification_click(id);
  });
  return h;
}

Status AppHost::setup(AppEnv env, AppModules modules, SetupOptions options) {
  auto made = setup_app_state(env, std::move(modules), std::move(options));
  if (!made) return fail(made.error());
  state_ = std::move(made).value();
  // The dispatcher refers to the state, so the state has to exist first. If building it failed,
  // setup has already returned with ready_ unset and commands go on being rejected.
  dispatcher_ = std::make_unique<Dispatcher>(*state_, grants_);
  register_shell_commands(*dispatcher_);
  for (Module* m : state_->modules().in_attach_order()) m->register_commands(*dispatcher_);
  ready_ = true;
  return {};
}

void AppHost::shut_down() {
  if (!state_ || shut_down_) return;
  shut_down_ = true;
  ready_ = false;
  auto modules = state_->modules().in_attach_order();
  // Modules stop in reverse attach order, so one attached later is shut down before those attached
  // ahead of it. The guard above makes a repeated call do nothing.
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) (*it)->shut_down(*state_);
}

Result<int> run_application(AppEnv env, AppHost& host, StartupConfig config) {
  auto base_url = check_base_url(config.built_base_url, config.dev_build);
  if (!base_url) return fail("TALVORO_BASE_URL tidak sah: " + base_url.error().message);

  // The shell's events reach the host from here on.
  platform::Shell& shell = env.shell;
  shell.set_handlers(host.handlers());

  // The application configuration, on its own 8 MiB thread.
  if (config.build_context) {
    if (auto built = run_on_thread_with_stack(kContextThreadStack, config.build_context,
                                                  "konfigurasi aplikasi gagal dibuat"); !built) {
      return fail(built.error());
    }
  }
  if (config.apply_context) config.apply_context();

  // The components in their order (a second start ends with the first),
  // then the setup step.
  const std::string start_failed = "gagal memulai aplikasi talvoro: ";
  auto primary = shell.single_instance().claim_single_instance(config.argv);
  if (!primary) return fail(start_failed + primary.error().message);
  // The claim has two negative outcomes: an error fails the start, while a false value means
  // another instance is running and ends this one with exit code 0, before any component is
  // initialised.
  if (!*primary) return 0;
  platform::WindowStatePolicy window_state;
  window_state.file_name = ".window-state.json";
  window_state.denylist = {"tray", "onboarding", "pil", "live"};
  for (auto c : {platform::Component::link_scheme, platform::Component::clipboard, platform::Component::autostart,
                 platform::Component::global_shortcut, platform::Component::notification,
                 platform::Component::updater, platform::Component::window_state}) {
    if (auto ok = shell.init_component(c, window_state); !ok) return fail(start_failed + ok.error().message);
  }

  SetupOptions options;
  options.base_url = *base_url;
  options.argv = config.argv;
  options.build_channel = config.build_channel;
  // config.modules is moved from here and must not be used afterwards. A failed setup returns
  // before the event loop starts.
  if (auto set_up = host.setup(env, std::move(config.modules), std::move(options)); !set_up) {
    return fail(start_failed + set_up.error().message);
  }

  // The event loop, for the rest of the run.
  return shell.run();
}

}  // namespace talvoro
