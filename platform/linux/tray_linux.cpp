#include "platform/linux/tray_linux.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "platform/linux/folders_linux.h"

namespace talvoro::platform {

std::string menu_label(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') ++i;
  }
  return out;
}

namespace {

struct ItemData {
  TrayLinux::MenuHandler* handler;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* item = static_cast<ItemData*>(data);
  if (*item->handler) {
    const std::string id = item->id;  // the handler may replace the menu
    (*item->handler)(id);
  }
}

void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

}  // namespace

TrayLinux::TrayLinux(std::filesystem::path icon_folder, MenuHandler on_menu)
    : icon_folder_(std::move(icon_folder)), on_menu_(std::move(on_menu)) {}

TrayLinux::~TrayLinux() { remove_all(); }

void TrayLinux::remove_all() {
  for (auto& [id, e] : entries_) {
    app_indicator_set_status(e.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(e.indicator);
    if (e.menu != nullptr) g_object_unref(e.menu);
    std::error_code ec;
    if (!e.icon_file.empty()) std::filesystem::remove(e.icon_file, ec);
  }
  entries_.clear();
}

bool TrayLinux::exists(std::string_view id) const { return entries_.find(id) != entries_.end(); }

GtkWidget* TrayLinux::build_menu(const Menu& menu) {
  GtkWidget* m = gtk_menu_new();
  for (const auto& item : menu) {
    GtkWidget* w = nullptr;
    if (item.separator) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_label(menu_label(item.text).c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      g_object_set_data_full(G_OBJECT(w), "talvoro-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), new ItemData{&on_menu_, item.id},
                            free_item, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m), w);
  }
  gtk_widget_show_all(m);
  g_object_ref_sink(m);
  return m;
}

Result<std::string> TrayLinux::write_icon(std::string_view id, Entry& e, const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return fail("ikon tidak valid");
  }
  // The runtime folder may not exist yet when the single instance was not claimed.
  if (auto ok = ensure_private_folder(icon_folder_.parent_path()); !ok) return fail(ok.error());
  if (auto ok = ensure_private_folder(icon_folder_); !ok) return fail(ok.error());
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  // A new name for every picture: hosts cache icons by name.
  const std::string name = std::string(id) + "-" + std::to_string(++e.icon_serial);
  const auto file = icon_folder_ / (name + ".png");
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error ? error->message : "";
    g_clear_error(&error);
    return fail("ikon tidak bisa disimpan: " + message);
  }
  std::error_code ec;
  if (!e.icon_file.empty()) std::filesystem::remove(e.icon_file, ec);
  e.icon_file = file;
  return name;
}

Status TrayLinux::create(const TraySpec& spec) {
  if (exists(spec.id)) return fail("ikon tray sudah ada");
  Entry e;
  std::string icon_name = "application-x-executable";
  if (spec.icon) {
    auto name = write_icon(spec.id, e, *spec.icon);
    if (!name) return fail(name.error());
    icon_name = *name;
  }
  e.indicator = app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder_.c_str());
  if (e.indicator == nullptr) return fail("ikon tray gagal dibuat");
  app_indicator_set_title(e.indicator, spec.tooltip.c_str());
  e.menu = build_menu(spec.menu);
  app_indicator_set_menu(e.indicator, GTK_MENU(e.menu));
  app_indicator_set_status(e.indicator, APP_INDICATOR_STATUS_ACTIVE);
  entries_.emplace(spec.id, std::move(e));
  return {};
}

Status TrayLinux::set_menu(std::string_view id, const Menu& menu) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return fail("ikon tray tidak ada");
  GtkWidget* m = build_menu(menu);
  app_indicator_set_menu(it->second.indicator, GTK_MENU(m));
  if (it->second.menu != nullptr) g_object_unref(it->second.menu);
  it->second.menu = m;
  return {};
}

Status TrayLinux::set_tooltip(std::string_view id, std::string_view tooltip) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return fail("ikon tray tidak ada");
  app_indicator_set_title(it->second.indicator, std::string(tooltip).c_str());
  return {};
}

Status TrayLinux::set_icon(std::string_view id, const Icon& icon) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return fail("ikon tray tidak ada");
  auto name = write_icon(id, it->second, icon);
  if (!name) return fail(name.error());
  app_indicator_set_icon_full(it->second.indicator, name->c_str(), "");
  return {};
}

std::vector<std::pair<std::string, bool>> TrayLinux::menu_texts(std::string_view id) const {
  std::vector<std::pair<std::string, bool>> out;
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.menu == nullptr) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(it->second.menu));
  for (GList* c = children; c != nullptr; c = c->next) {
    auto* w = GTK_WIDGET(c->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      out.emplace_back("", false);
    } else {
      out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(w)), gtk_widget_get_sensitive(w));
    }
  }
  g_list_free(children);
  return out;
}

bool TrayLinux::activate(std::string_view id, std::string_view item_id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.menu == nullptr) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(it->second.menu));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr; c = c->next) {
    const auto* item = static_cast<const char*>(g_object_get_data(G_OBJECT(c->data), "talvoro-id"));
    if (item != nullptr && item_id == item) found = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  if (found == nullptr) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(found));
  return true;
}

std::filesystem::path TrayLinux::icon_file(std::string_view id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? std::filesystem::path{} : it->second.icon_file;
}

}  // namespace talvoro::platform
