// The notification-area icon on libayatana-appindicator (StatusNotifierItem).
// Without a tray host the icon simply is not shown; that is not a failure.
// The icon's pixels are written as PNG files into a private folder, because
// the protocol passes icons by name. UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/api/shell.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace talvoro::platform {

class TrayLinux {
 public:
  using MenuHandler = std::function<void(std::string_view item_id)>;
  TrayLinux(std::filesystem::path icon_folder, MenuHandler on_menu);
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
  // For tests: the icon file currently shown.
  std::filesystem::path icon_file(std::string_view id) const;

 private:
  struct Entry {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::filesystem::path icon_file;
    unsigned icon_serial = 0;
  };
  Result<std::string> write_icon(std::string_view id, Entry& e, const Icon& icon);
  GtkWidget* build_menu(const Menu& menu);

  std::filesystem::path icon_folder_;
  MenuHandler on_menu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The menu text as the native menu shows it: "&&" becomes one "&".
std::string menu_label(std::string_view text);

}  // namespace talvoro::platform
