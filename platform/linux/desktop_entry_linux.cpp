/*
 * Writes the program's desktop entries and icon into the user's XDG folders and recognises links
 * of the schemes it has registered. Registering a scheme builds the Exec value, writes the handler
 * file, makes it the default through GIO and then records the scheme in memory. start_links() and
 * offer_link_args() match against that record alone, so registration has to come first in each
 * process. Autostart is the presence and content of its own file, read afresh on each query. One
 * mutex guards the record, the two callbacks and the writing of the entries.
 */
#include "platform/linux/desktop_entry_linux.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/src/base/atomic_json.h"
#include "core/src/base/file_system.h"

namespace talvoro::platform {
namespace desktop_entry_detail {

// Two layers of escaping are applied at once, as the reader undoes them in turn. For /opt/a$b the
// file holds "/opt/a\\$b": string decoding leaves \$, and unquoting leaves $. A single backslash
// in the path becomes four for the same reason.
Result<std::string> exec_line(const std::filesystem::path& program, std::string_view field_codes) {
  const std::string path = program.string();
  if (path.empty()) return fail("jalur program kosong");
  // Inside double quotes the desktop entry format reserves ", `, $ and \ (escaped with a
  // backslash); the value itself is then a string value, whose own escape
  // rule doubles every backslash again. A literal % is written %%.
  std::string quoted = "\"";
  // Read as unsigned so that the bytes of UTF-8 names, 0x80 and up, are not negative and do not
  // fail the control character test.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return fail("jalur program memuat karakter kendali");
    switch (c) {
      case '"': quoted += "\\\\\""; break;
      case '`': quoted += "\\\\`"; break;
      case '$': quoted += "\\\\$"; break;
      case '\\': quoted += "\\\\\\\\"; break;
      case '%': quoted += "%%"; break;
      default: quoted.push_back(static_cast<char>(c));
    }
  }
  quoted += '"';
  // Tests the original path, not the escaped text. /opt/50%/app gives the shell line followed by
  // "/opt/50%%/app"; the script decodes to exec "$0" "$@", where $0 is the program's path and $@
  // the link, if there is one.
  if (path.find('%') != std::string::npos) {
    // GLib looks the program up before it turns "%%" back into "%", finds no
    // such file and drops the whole entry; a shell, which it does find, is
    // handed the path as an argument and runs the program from it.
    quoted = R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" )" + quoted;
  }
  // Added after the closing quote and without escaping, as %u must stay a live field code.
  if (!field_codes.empty()) {
    quoted += ' ';
    quoted += field_codes;
  }
  return quoted;
}

// The scheme goes into a MIME type within a semicolon-separated list, so a stray ';' or newline
// must not get through. "web+x" passes; "", "1a" and "a_b" do not.
bool is_valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c < 0x80 && std::isalnum(c)) || c == '+' || c == '-' || c == '.';
  });
}

namespace {
// Name is a localestring: keep it on one line and escape what the format reserves.
std::string value_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}
constexpr std::string_view kLauncherComment = "Catat rapat dan jadikan notulen";
}  // namespace

// `exec` must come from exec_line() and is inserted as it is: passing it through value_text()
// would double its backslashes again. Schemes a and b give
// "x-scheme-handler/a;x-scheme-handler/b;".
std::string handler_entry(const DesktopIdentity& id, std::string_view exec, const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  // Also the program's launcher in the applications menu.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + value_text(id.name) + "\n"
         "Comment=" + value_text(kLauncherComment) + "\n"
         "Icon=" + value_text(id.app_identifier) + "\n"
         "Exec=" + std::string(exec) + "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "Categories=Office;\n"
         "MimeType=" + mime + "\n";
}

// The last key is the one autostart_enabled() reads back.
std::string autostart_entry(const DesktopIdentity& id, std::string_view exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + value_text(id.name) + "\n"
         "Exec=" + std::string(exec) + "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace desktop_entry_detail

namespace {

namespace detail = desktop_entry_detail;

// Empty when neither HOME nor the user database names a folder; the callers turn that into an
// empty path and then an error.
std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// An XDG base folder: the variable when it holds an absolute path, else HOME + fallback.
std::filesystem::path xdg_folder(const char* variable, const char* fallback) {
  // An unset, empty or relative value falls through to the home folder.
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  const auto home = home_folder();
  if (home.empty()) return {};
  return home / fallback;
}

// Only `text` is lowered, so `scheme` must be lower case already, as register_link_scheme() makes
// it. Against "talvoro", "Talvoro:x" matches, while "talvorox:" fails on the character at index 7
// and a bare "talvoro" on its length.
bool starts_with_scheme(std::string_view text, std::string_view scheme) {
  if (text.size() <= scheme.size() || text[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
  }
  return true;
}

Status write_entry(FileSystem& files, const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  // A folder that already exists is no error here, so writing an entry again works.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("folder entri tidak bisa dibuat: " + ec.message());
  return save_json_atomic(files, file, text);
}

}  // namespace

// `files` is kept as a reference and must outlive this object.
DesktopEntriesLinux::DesktopEntriesLinux(DesktopIdentity identity, FileSystem& files)
    : id_(std::move(identity)), files_(files) {}

std::filesystem::path DesktopEntriesLinux::icon_file(std::uint32_t size) const {
  const auto base = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (base.empty() || size == 0) return {};
  const std::string dim = std::to_string(size) + "x" + std::to_string(size);
  // The file name has to equal the Icon value in handler_entry(), which is app_identifier too.
  // Size 48 gives icons/hicolor/48x48/apps.
  return base / "icons" / "hicolor" / dim / "apps" / (id_.app_identifier + ".png");
}

Status DesktopEntriesLinux::install_icon(const Icon& icon) {
  // Widened to size_t before multiplying, since 40000 x 40000 x 4 would not fit in 32 bits. A 48 x
  // 48 icon needs exactly 9216 bytes; the pixbuf below reads the rows with no padding, so a
  // shorter buffer would be overrun.
  if (icon.width == 0 || icon.width != icon.height || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return fail("ikon tidak valid");
  }
  const auto file = icon_file(icon.width);
  if (file.empty()) return fail("folder ikon tidak ditemukan");
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("folder ikon tidak bisa dibuat: " + ec.message());
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference to the bytes.
  g_bytes_unref(bytes);
  gchar* png = nullptr;
  gsize png_size = 0;
  const gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!encoded) return fail("ikon tidak bisa disimpan");
  // PNG data contains zero bytes, so the length is passed along.
  const std::string data(png, png_size);
  g_free(png);
  return save_json_atomic(files_, file, data);
}

void DesktopEntriesLinux::set_start_args(std::function<std::vector<std::string>()> args) {
  std::lock_guard lock(m_);
  start_args_ = std::move(args);
}

void DesktopEntriesLinux::set_link_receiver(std::function<void(std::string links_json)> receiver) {
  std::lock_guard lock(m_);
  receiver_ = std::move(receiver);
}

std::filesystem::path DesktopEntriesLinux::handler_file() const {
  const auto base = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (base.empty()) return {};
  return base / "applications" / (id_.app_identifier + ".desktop");
}

std::filesystem::path DesktopEntriesLinux::autostart_file() const {
  const auto base = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return {};
  return base / "autostart" / (id_.app_identifier + ".desktop");
}

Status DesktopEntriesLinux::register_link_scheme(std::string_view scheme_text) {
  std::string scheme(scheme_text);
  // Lowered before the check and before storing, because starts_with_scheme() relies on it and
  // "Talvoro" and "talvoro" must count as one scheme.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!detail::is_valid_scheme(scheme)) return fail("skema tautan tidak valid");
  const auto file = handler_file();
  if (file.empty()) return fail("folder aplikasi tidak ditemukan");
  auto exec = detail::exec_line(id_.executable, "%u");
  if (!exec) return fail(exec.error());
  std::lock_guard lock(m_);
  // Works on a copy, and writes the full list because the file is replaced as a whole: registering
  // a and then b has to leave both in MimeType.
  std::vector<std::string> schemes = schemes_;
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) schemes.push_back(scheme);
  if (auto ok = write_entry(files_, file, detail::handler_entry(id_, *exec, schemes)); !ok) return ok;

  // Makes this entry the default handler in the user's mimeapps.list, the
  // same file `xdg-mime default` writes.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  // GLib also returns null when it cannot find the program named in Exec.
  if (info == nullptr) return fail("entri tautan tidak terbaca");
  GError* error = nullptr;
  const std::string type = "x-scheme-handler/" + scheme;
  const gboolean set = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  g_object_unref(info);
  if (!set) {
    std::string message = error ? error->message : "tidak diketahui";
    g_clear_error(&error);
    return fail("skema tautan gagal didaftarkan: " + message);
  }
  // Reached only once the default is set, so links of a scheme whose registration failed are not
  // recognised on its account.
  schemes_ = std::move(schemes);
  return {};
}

// The caller must hold m_. It cannot lock here itself, as the mutex is not recursive.
bool DesktopEntriesLinux::registered_locked(std::string_view text) const {
  return std::any_of(schemes_.begin(), schemes_.end(),
                     [&](const std::string& s) { return starts_with_scheme(text, s); });
}

bool DesktopEntriesLinux::is_registered_link(std::string_view text) const {
  std::lock_guard lock(m_);
  return registered_locked(text);
}

std::vector<std::string> DesktopEntriesLinux::start_links() {
  std::lock_guard lock(m_);
  // The callback runs with m_ held, so it must not call back into this object's locking methods.
  const std::vector<std::string> args = start_args_ ? start_args_() : std::vector<std::string>{};
  std::vector<std::string> links;
  // Starts at 1 to skip the program's path: {"app", "--x", "talvoro:a"} gives {"talvoro:a"} once
  // talvoro is registered.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (registered_locked(args[i])) links.push_back(args[i]);
  }
  return links;
}

void DesktopEntriesLinux::offer_link_args(const std::vector<std::string>& args) {
  std::function<void(std::string)> receiver;
  {
    std::lock_guard lock(m_);
    // Exactly the program's path and one link, which is what a launch through %u passes. Longer
    // argument lists are ignored even if they contain a link.
    if (args.size() != 2 || !registered_locked(args[1])) return;
    receiver = receiver_;
  }
  // Called on a copy after the lock is released, so the receiver may use this object again.
  // Without a receiver the link is dropped.
  if (receiver) {
    // An argument can hold bytes that are not UTF-8, on which dump() throws by default; `replace`
    // puts U+FFFD in their place.
    receiver(nlohmann::json::array({args[1]}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

Status DesktopEntriesLinux::enable_autostart() {
  const auto file = autostart_file();
  if (file.empty()) return fail("folder mulai otomatis tidak ditemukan");
  // No field code, since a start at login has no link to pass.
  auto exec = detail::exec_line(id_.executable, "");
  if (!exec) return fail(exec.error());
  std::lock_guard lock(m_);
  return write_entry(files_, file, detail::autostart_entry(id_, *exec));
}

Status DesktopEntriesLinux::disable_autostart() {
  const auto file = autostart_file();
  if (file.empty()) return fail("folder mulai otomatis tidak ditemukan");
  std::error_code ec;
  {
    std::lock_guard lock(m_);
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    std::filesystem::remove(file, ec);
  }
  if (ec) return fail("entri mulai otomatis gagal dihapus: " + ec.message());
  return {};
}

Result<bool> DesktopEntriesLinux::autostart_enabled() {
  const auto file = autostart_file();
  if (file.empty()) return fail("folder mulai otomatis tidak ditemukan");
  GKeyFile* key_file = g_key_file_new();
  const gboolean loaded = g_key_file_load_from_file(key_file, file.c_str(), G_KEY_FILE_NONE, nullptr);
  bool enabled = false;
  // A missing or unreadable file leaves `enabled` false and is not reported as an error.
  if (loaded) {
    const bool hidden = g_key_file_get_boolean(key_file, "Desktop Entry", "Hidden", nullptr);
    GError* error = nullptr;
    const gboolean gnome = g_key_file_get_boolean(key_file, "Desktop Entry", "X-GNOME-Autostart-enabled", &error);
    // A missing key sets `error` and counts as on; only a readable false turns the entry off. A
    // missing Hidden key likewise reads as FALSE, so a file with neither key is enabled.
    const bool gnome_off = error == nullptr && !gnome;
    g_clear_error(&error);
    enabled = !hidden && !gnome_off;
  }
  g_key_file_free(key_file);
  return enabled;
}

}  // namespace talvoro::platform
