// The system theme from the desktop's settings portal, played by a portal of
// the test's own on a private session bus.
#include <gtest/gtest.h>

#include "platform/linux/shell_linux.h"
#include "tests/support/gtk_itest_support.h"
#include "tests/support/session_bus_itest_support.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace talvoro::testing_support;

// GDBus holds incoming calls against this description and refuses undeclared methods itself, so
// FakePortal::call has only Read to answer.
constexpr const char* kPortalXml = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)";

// Plays the portal on the test's own thread: Read answers from scheme, and change both sets it and
// announces it. Its address is the registration's user data, so it must outlive the portal's
// connection.
struct FakePortal {
  // 1 asks for dark, 2 for light and 0 states no preference, in which case GTK's own setting
  // counts.
  guint32 scheme = 1;
  GDBusConnection* conn = nullptr;

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // "&s" borrows the strings from params, so they are not freed here.
    g_variant_get(params, "(&s&s)", &ns, &key);
    if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "tidak ada");
      return;
    }
    // Older portals wrap the value twice; the shell must take both forms.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(static_cast<FakePortal*>(self)->scheme))));
  }

  // Sends the value in a single variant where Read wraps it in two, so one run covers both forms.
  // scheme is set before the signal, so a Read prompted by it gets the same answer.
  void change(guint32 to) {
    scheme = to;
    g_dbus_connection_emit_signal(conn, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(to)),
                                  nullptr);
  }
};

// Takes the desktop through 2, 0, 2 and 1 while GTK's setting is dark, which should give terang,
// gelap, terang and gelap. Portal and shell share this thread's main loop, so the waits pump it
// instead of sleeping.
TEST(ThemeFromThePortal, FollowsTheDesktopsColourScheme) {
  SKIP_WITHOUT_DISPLAY();
  // A private bus, so no other test sees this portal.
  TempDir dir;
  PrivateSessionBus bus;
  if (!bus.start(dir.path())) GTEST_SKIP() << "dbus-daemon could not start a bus";

  FakePortal portal;
  // A connection of its own, not the shared one from g_bus_get. The message-bus flag makes GDBus
  // say Hello and get a unique name, without which it could not own the portal's name.
  portal.conn = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(portal.conn, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  static const GDBusInterfaceVTable vtable = {FakePortal::call, nullptr, nullptr, {}};
  ASSERT_NE(g_dbus_connection_register_object(portal.conn, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                              &vtable, &portal, nullptr, nullptr),
            0u);
  // Claimed after the object is registered, so whoever sees the name appear also finds the object
  // behind it.
  const guint owner = g_bus_own_name_on_connection(portal.conn, "org.freedesktop.portal.Desktop",
                                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The user's own GTK choice (settings.ini) is dark; the desktop's is light.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  portal.scheme = 2;
  // The name request is answered through the main loop; this gives it time to finish before the
  // shell starts.
  pump_for(200ms);

  {
    // The block ends the shell while the portal and the bus are still there.
    ShellLinuxOptions o;
    o.app_identifier = "id.talvoro.test";
    o.product_name = "talvoro";
    o.runtime_folder = dir.path() / "run";
    auto made = ShellLinux::create(o, testing_support::real_files());
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto shell = std::move(*made);
    std::vector<WindowEvent> events;
    ShellHandlers h;
    h.window_event = [&](const WindowEvent& e) { events.push_back(e); };
    shell->set_handlers(std::move(h));
    ASSERT_OK(open_hidden_stub_window(*shell));

    // The portal's choice is read at start and wins over GTK's.
    ASSERT_TRUE(pump_until([&] { return shell->theme("main").value_or(Tema::gelap) == Tema::terang; }, 5s));
    // Starts as the opposite of what is expected, so a read that changes nothing fails the check.
    gboolean prefer_dark = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    EXPECT_FALSE(prefer_dark) << "the pages follow the desktop's choice";

    // With no preference on the desktop, the GTK choice decides again.
    events.clear();
    portal.change(0);
    ASSERT_TRUE(pump_until([&] { return !events.empty(); }, 5s)) << "the GTK choice is dark";
    EXPECT_EQ(events.back().kind, WindowEventKind::theme_changed);
    EXPECT_EQ(events.back().theme, Tema::gelap);
    // The fallback is the wrong theme on purpose: an error result then fails as well.
    EXPECT_EQ(shell->theme("main").value_or(Tema::terang), Tema::gelap);
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    EXPECT_TRUE(prefer_dark) << "the user's own GTK setting is given back";

    // A switch on the desktop reaches the window as a theme change.
    for (const auto& [scheme, tema] : {std::pair{2u, Tema::terang}, std::pair{1u, Tema::gelap}}) {
      // Cleared so that events[0] is the first answer to this switch. The theme is gelap when the
      // loop begins, so starting with 2 makes both steps a real change.
      events.clear();
      portal.change(scheme);
      ASSERT_TRUE(pump_until([&] { return !events.empty(); }, 5s)) << scheme;
      EXPECT_EQ(events[0].kind, WindowEventKind::theme_changed);
      EXPECT_EQ(events[0].theme, tema);
      EXPECT_EQ(shell->theme("main").value_or(Tema::terang), tema);
    }
  }

  // The name is given up while the connection that owns it still exists.
  g_bus_unown_name(owner);
  g_dbus_node_info_unref(info);
  g_object_unref(portal.conn);
}

}  // namespace
}  // namespace talvoro::platform
