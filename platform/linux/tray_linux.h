// The notification-area icon as a StatusNotifierItem on the session bus, the
// protocol the tray hosts of GNOME (AppIndicator extension), KDE, Xfce and the
// others speak. The item is our own GDBus object, so a host's Activate(x, y)
// (the left click) reaches the icon handler with its point; the menu is a
// com.canonical.dbusmenu object from libdbusmenu-glib. Icons travel as
// pixmaps, so nothing is written to disk. Without a session bus or a tray
// host the icon simply is not shown; that is not a failure. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/api/shell.h"

namespace talvoro::platform {

class TrayLinux {
 public:
  using MenuHandler = std::function<void(std::string_view item_id)>;
  using IconHandler = std::function<void(const TrayEvent&)>;
  TrayLinux(MenuHandler on_menu, IconHandler on_icon);
  ~TrayLinux();
  TrayLinux(const TrayLinux&) = delete;
  TrayLinux& operator=(const TrayLinux&) = delete;

  Status create(const TraySpec& spec);
  bool exists(std::string_view id) const;
  Status set_menu(std::string_view id, const Menu& menu);
  Status set_tooltip(std::string_view id, std::string_view tooltip);
  Status set_icon(std::string_view id, const Icon& icon);
  void remove_all();

  // For tests: the menu as the host would show it (texts, "" for a separator).
  std::vector<std::pair<std::string, bool>> menu_texts(std::string_view id) const;
  // For tests: activates the menu item with `item_id` as a click would.
  bool activate(std::string_view id, std::string_view item_id);
  // For tests: width and height of the picture shown now (0 x 0 for none).
  std::pair<std::uint32_t, std::uint32_t> icon_size(std::string_view id) const;
  // The D-Bus object path of the item, and the well-known name the tray host
  // was given ("" when it was given the path).
  std::string object_path(std::string_view id) const;
  std::string service_name(std::string_view id) const;

  // Called from the D-Bus objects of an entry.
  struct Entry;
  void menu_chosen(const std::string& item_id);
  void icon_event(const TrayEvent& e);

 private:
  MenuHandler on_menu_;
  IconHandler on_icon_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
};

// The menu text as the native menu shows it: "&&" becomes one "&".
std::string menu_label(std::string_view text);

// An id as one element of a D-Bus object path: [A-Za-z0-9_] stay, every
// other byte becomes "_" and two hexadecimal digits.
std::string object_path_element(std::string_view id);

}  // namespace talvoro::platform
