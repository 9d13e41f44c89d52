/*
 * Puts tray icons on the session bus as StatusNotifierItem objects, with a dbusmenu server beside
 * each for its menu. create builds an Entry, exports it and watches for a tray host; the entry
 * registers with the host once the host is there and, for the main item, its own bus name is
 * owned, whichever comes first. Tooltip and icon changes are stored and then signalled, so hosts
 * read the property again. Clicks travel back through on_method and on_item_activated to the two
 * handlers. Without a session bus the entries and their menus still exist, only unexported.
 */
#include "platform/linux/tray_linux.h"

#include <algorithm>

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

namespace talvoro::platform {

// Turns a doubled ampersand into one by skipping the second and leaves a single one alone: "A &&
// B" gives "A & B", and "&&&" gives "&&".
std::string menu_label(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') ++i;
  }
  return out;
}

// D-Bus allows only ASCII letters, digits and "_" in a path element, so any other byte becomes "_"
// and two hex digits: "a-b" gives "a_2db". It works byte by byte, so one UTF-8 character can turn
// into several groups.
std::string object_path_element(std::string_view id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : id) {
    // Unsigned, because a byte above 0x7f in a signed char would make the shift negative and index
    // before kHex.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('_');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The types here must match what Entry::property builds for the same names. All properties are
// read-only, which is why kVTable has no setter.
constexpr const char* kIntrospection = R"(<node>
 <interface name='org.kde.StatusNotifierItem'>
  <property name='Category' type='s' access='read'/>
  <property name='Id' type='s' access='read'/>
  <property name='Title' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='WindowId' type='i' access='read'/>
  <property name='IconThemePath' type='s' access='read'/>
  <property name='IconName' type='s' access='read'/>
  <property name='IconPixmap' type='a(iiay)' access='read'/>
  <property name='OverlayIconName' type='s' access='read'/>
  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionIconName' type='s' access='read'/>
  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionMovieName' type='s' access='read'/>
  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
  <property name='ItemIsMenu' type='b' access='read'/>
  <property name='Menu' type='o' access='read'/>
  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
  <signal name='NewTitle'/>
  <signal name='NewIcon'/>
  <signal name='NewAttentionIcon'/>
  <signal name='NewOverlayIcon'/>
  <signal name='NewToolTip'/>
  <signal name='NewStatus'><arg name='status' type='s'/></signal>
 </interface>
</node>)";

// Parsed once and kept for the life of the process, as the returned pointer lies inside the node.
// Null when the XML does not parse; create then exports nothing.
GDBusInterfaceInfo* item_interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// dbusmenu reads "_" as a mnemonic mark; a literal one is written twice.
std::string dbusmenu_label(std::string_view text) {
  std::string out;
  // menu_label goes first, so "A && b_c" becomes "A & b_c" and then "A & b__c".
  for (char c : menu_label(text)) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// The text a dbusmenu label shows.
std::string shown_label(std::string_view label) {
  std::string out;
  // Undoes the doubling: "b__c" reads "b_c", while a lone underscore is kept.
  for (std::size_t i = 0; i < label.size(); ++i) {
    out.push_back(label[i]);
    if (label[i] == '_' && i + 1 < label.size() && label[i + 1] == '_') ++i;
  }
  return out;
}

}  // namespace

// One icon and all that is exported for it. Bus and menu callbacks hold its raw address, so it
// lives behind a unique_ptr and stays where it is. A zero id or null pointer means that step was
// not taken, and the destructor skips it.
struct TrayLinux::Entry {
  TrayLinux* owner = nullptr;
  std::string id;
  std::string path;
  std::string menu_path;
  std::string title;
  std::string status = "Active";
  std::optional<Icon> icon;
  Menu menu;
  GDBusConnection* bus = nullptr;  // none: no session bus, nothing exported
  guint object_id = 0;
  guint watch_id = 0;
  guint name_id = 0;
  std::string service;        // the well-known name of the main item; empty for others
  // These two flags are set from bus callbacks and gate register_with_host.
  bool name_owned = false;
  bool host_present = false;
  DbusmenuServer* server = nullptr;
  // The entry holds its own reference, so the menu can be read and activated even with no server.
  DbusmenuMenuitem* root = nullptr;

  // The signal goes out first, while object_id still lets emit through, and the connection is
  // released last because the steps before it use it. Dropping the watch and the name keeps later
  // bus callbacks from reaching a freed entry.
  ~Entry() {
    if (bus != nullptr && object_id != 0) {
      // Hosts hide an item that turns passive; the registration itself lasts
      // as long as the connection.
      status = "Passive";
      emit("NewStatus", g_variant_new("(s)", status.c_str()));
      g_dbus_connection_unregister_object(bus, object_id);
    }
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (name_id != 0) g_bus_unown_name(name_id);
    if (server != nullptr) g_object_unref(server);
    if (root != nullptr) g_object_unref(root);
    if (bus != nullptr) g_object_unref(bus);
  }

  // Takes over args on both paths: GDBus consumes the floating value, and the early return sinks
  // and frees it. The null destination sends the signal to whoever listens.
  void emit(const char* signal, GVariant* args = nullptr) {
    if (bus == nullptr || object_id == 0) {
      if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
      return;
    }
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kItemInterface, signal, args, nullptr);
  }

  // Without an icon this is an empty array, which is still a valid value of the declared type.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (icon) {
      // ARGB32 in network byte order.
      std::vector<std::uint8_t> argb(icon->rgba.size());
      // Moves alpha to the front: the bytes 10 20 30 ff become ff 10 20 30.
      for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
        argb[i] = icon->rgba[i + 3];
        argb[i + 1] = icon->rgba[i];
        argb[i + 2] = icon->rgba[i + 1];
        argb[i + 3] = icon->rgba[i + 2];
      }
      // "@ay" takes a ready-made value, and the array constructor copies the bytes, so argb may go
      // out of scope afterwards.
      g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height),
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&b);
  }

  // Returns a new floating value that GDBus takes over. Names not matched fall through to an empty
  // string, so a new property of another type needs its own branch.
  GVariant* property(const gchar* name) const {
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id.c_str());
    if (n == "Title") return g_variant_new_string(title.c_str());
    if (n == "Status") return g_variant_new_string(status.c_str());
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           title.c_str(), "");
    }
    // Tells the host that a left click should call Activate instead of opening the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(menu_path.c_str());
    // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName
    return g_variant_new_string("");
  }

  // The main item is registered by its well-known name (the host then finds
  // it at /StatusNotifierItem, as every host does); further items by path.
  void register_with_host() {
    // Called both when the host appears and when the name is acquired; for the main item,
    // whichever comes second gets past both checks. Announcing the name before it is owned would
    // point the host at nothing.
    if (!host_present) return;
    if (!service.empty() && !name_owned) return;
    const std::string& what = service.empty() ? path : service;
    // No callback is given, so a refused registration goes unnoticed here.
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", what.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
  }
};

namespace {

// Reached by a host's click and by TrayLinux::activate alike, so both obey the enabled check.
void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* entry = static_cast<TrayLinux::Entry*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "talvoro-id"));
  if (id == nullptr) return;
  // A click can be sent for an item the menu shows greyed out.
  if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
  const std::string chosen = id;  // the handler may replace the menu
  entry->owner->menu_chosen(chosen);
}

// The caller owns one reference to the returned root. Each item's handler keeps the raw entry
// pointer, while separators get neither id nor handler and so cannot be chosen.
DbusmenuMenuitem* build_root(TrayLinux::Entry* entry, const Menu& menu) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& item : menu) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    if (item.separator) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(item.text).c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      // The item owns this copy of the id and frees it when it goes, so the Menu passed in need
      // not outlive the tree.
      g_object_set_data_full(G_OBJECT(mi), "talvoro-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), entry);
    }
    dbusmenu_menuitem_child_append(root, mi);
    // child_append took its own reference, so the root alone now keeps the item alive.
    g_object_unref(mi);
  }
  return root;
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* entry = static_cast<TrayLinux::Entry*>(data);
  const std::string_view m = method;
  if (m == "Activate") {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // Activate arrives once per click, so it is reported as a finished one, button up. A call at
    // (1200, 8) gives the rectangle {1200, 8, 1, 1}.
    TrayEvent e;
    e.kind = TrayEventKind::click;
    e.button = MouseButton::left;
    e.state = ButtonState::up;
    // Hosts that do not know where the icon is send (0, 0).
    if (x != 0 || y != 0) e.icon_rect = Rect{double(x), double(y), 1, 1};
    // Answered before the handler runs, so slow work there does not keep the host waiting. The
    // entry is not touched once icon_event returns.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    entry->owner->icon_event(e);
    return;
  }
  // The host shows the exported menu itself; the other gestures mean nothing here.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
  return static_cast<TrayLinux::Entry*>(data)->property(name);
}

const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* e = static_cast<TrayLinux::Entry*>(data);
  e->host_present = true;
  e->register_with_host();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  // name_owned is left alone, so when a host comes back, on_watcher_appeared is enough to register
  // again.
  static_cast<TrayLinux::Entry*>(data)->host_present = false;
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* e = static_cast<TrayLinux::Entry*>(data);
  e->name_owned = true;
  e->register_with_host();
}

}  // namespace

TrayLinux::TrayLinux(MenuHandler on_menu, IconHandler on_icon)
    : on_menu_(std::move(on_menu)), on_icon_(std::move(on_icon)) {}

// Ends the entries while the handlers they call through the owner still exist.
TrayLinux::~TrayLinux() { remove_all(); }

void TrayLinux::remove_all() { entries_.clear(); }

// An empty handler is allowed; the choice is then dropped.
void TrayLinux::menu_chosen(const std::string& item_id) {
  if (on_menu_) on_menu_(item_id);
}

void TrayLinux::icon_event(const TrayEvent& e) {
  if (on_icon_) on_icon_(e);
}

bool TrayLinux::exists(std::string_view id) const { return entries_.find(id) != entries_.end(); }

namespace {
Status check_icon(const Icon& icon) {
  // Widened to size_t before multiplying: 65536 x 65536 would wrap to 0 in 32 bits. A 22 x 22 icon
  // needs 1936 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return fail("ikon tidak valid");
  }
  return {};
}
}  // namespace

// A repeated id or a bad icon is refused before anything is exported. A missing bus or a failed
// registration is no error: the entry is kept and the result is still success.
Status TrayLinux::create(const TraySpec& spec) {
  if (exists(spec.id)) return fail("ikon tray sudah ada");
  if (spec.icon) {
    if (auto ok = check_icon(*spec.icon); !ok) return ok;
  }
  auto e = std::make_unique<Entry>();
  e->owner = this;
  e->id = spec.id;
  // The first item sits where hosts look for one; a further one (tests make
  // several) below it.
  const bool main_item = std::none_of(entries_.begin(), entries_.end(),
                                      [](const auto& kv) { return kv.second->path == "/StatusNotifierItem"; });
  // With a main item in place, the id "extra-1" gets "/StatusNotifierItem/extra_2d1", and its menu
  // sits at that path plus "/Menu".
  e->path = main_item ? std::string("/StatusNotifierItem") : "/StatusNotifierItem/" + object_path_element(spec.id);
  e->menu_path = main_item ? std::string("/MenuBar") : e->path + "/Menu";
  e->title = spec.tooltip;
  e->icon = spec.icon;
  e->menu = spec.menu;
  e->root = build_root(e.get(), spec.menu);

  e->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (e->bus != nullptr && item_interface_info() != nullptr) {
    e->object_id = g_dbus_connection_register_object(e->bus, e->path.c_str(), item_interface_info(), &kVTable,
                                                     e.get(), nullptr, nullptr);
    if (e->object_id != 0) {
      e->server = dbusmenu_server_new(e->menu_path.c_str());
      dbusmenu_server_set_root(e->server, e->root);
      if (main_item) {
        // Counts up across trays, so a main item made again in this process gets a fresh name:
        // with pid 4321, "...-4321-1" and then "...-4321-2".
        static unsigned serial = 0;
        e->service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        e->name_id = g_bus_own_name_on_connection(e->bus, e->service.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                  on_name_acquired, nullptr, e.get(), nullptr);
      }
      // Registers now and again whenever a tray host (re)appears.
      e->watch_id = g_bus_watch_name_on_connection(e->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished, e.get(), nullptr);
    }
  }
  // Moving the unique_ptr leaves the Entry at its address, so the pointers handed to GDBus and the
  // menu items stay valid.
  entries_.emplace(spec.id, std::move(e));
  return {};
}

Status TrayLinux::set_menu(std::string_view id, const Menu& menu) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return fail("ikon tray tidak ada");
  Entry& e = *it->second;
  // Builds a whole new tree instead of editing the old one, so items picked up from the earlier
  // menu are stale after this call.
  DbusmenuMenuitem* root = build_root(&e, menu);
  // The server gets the new root before the old reference is dropped, so it is not left showing a
  // released tree.
  if (e.server != nullptr) dbusmenu_server_set_root(e.server, root);
  if (e.root != nullptr) g_object_unref(e.root);
  e.root = root;
  e.menu = menu;
  return {};
}

Status TrayLinux::set_tooltip(std::string_view id, std::string_view tooltip) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return fail("ikon tray tidak ada");
  // One string serves both the Title and the ToolTip property, hence the two signals.
  it->second->title = std::string(tooltip);
  it->second->emit("NewTitle");
  it->second->emit("NewToolTip");
  return {};
}

Status TrayLinux::set_icon(std::string_view id, const Icon& icon) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return fail("ikon tray tidak ada");
  // Checked before storing, so a bad icon leaves the current one in place.
  if (auto ok = check_icon(icon); !ok) return ok;
  it->second->icon = icon;
  it->second->emit("NewIcon");
  return {};
}

// Reads the dbusmenu tree, not the stored Menu, so it shows the labels a host would show, with
// doubled underscores undone. A separator comes back as an empty text and false; an unknown id
// gives an empty list.
std::vector<std::pair<std::string, bool>> TrayLinux::menu_texts(std::string_view id) const {
  std::vector<std::pair<std::string, bool>> out;
  auto it = entries_.find(id);
  if (it == entries_.end()) return out;
  for (GList* c = dbusmenu_menuitem_get_children(it->second->root); c != nullptr; c = c->next) {
    auto* mi = DBUSMENU_MENUITEM(c->data);
    const char* type = dbusmenu_menuitem_property_get(mi, DBUSMENU_MENUITEM_PROP_TYPE);
    if (type != nullptr && std::string_view(type) == "separator") {
      out.emplace_back("", false);
    } else {
      const char* label = dbusmenu_menuitem_property_get(mi, DBUSMENU_MENUITEM_PROP_LABEL);
      out.emplace_back(shown_label(label != nullptr ? label : ""),
                       dbusmenu_menuitem_property_get_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED));
    }
  }
  return out;
}

// True means the item was found, not that the handler ran: a disabled item is found too, but
// on_item_activated drops the event.
bool TrayLinux::activate(std::string_view id, std::string_view item_id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  for (GList* c = dbusmenu_menuitem_get_children(it->second->root); c != nullptr; c = c->next) {
    auto* mi = DBUSMENU_MENUITEM(c->data);
    const auto* item = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "talvoro-id"));
    if (item != nullptr && item_id == item) {
      dbusmenu_menuitem_handle_event(mi, DBUSMENU_MENUITEM_EVENT_ACTIVATED, nullptr, 0);
      // Leaves at once, as the handler may have replaced the menu and with it the list being
      // walked.
      return true;
    }
  }
  return false;
}

std::pair<std::uint32_t, std::uint32_t> TrayLinux::icon_size(std::string_view id) const {
  auto it = entries_.find(id);
  // An unknown id and an item without an icon both give {0, 0}.
  if (it == entries_.end() || !it->second->icon) return {0, 0};
  return {it->second->icon->width, it->second->icon->height};
}

std::string TrayLinux::service_name(std::string_view id) const {
  auto it = entries_.find(id);
  // Also empty for further items and for a main item that was not exported.
  return it == entries_.end() ? std::string() : it->second->service;
}

std::string TrayLinux::object_path(std::string_view id) const {
  auto it = entries_.find(id);
  // Set even when nothing was exported, so a path here does not prove the object is on the bus.
  return it == entries_.end() ? std::string() : it->second->path;
}

}  // namespace talvoro::platform
