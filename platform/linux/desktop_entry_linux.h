// XDG desktop entries: the link-scheme handler, which is also the program's
// launcher in the applications menu, in $XDG_DATA_HOME/applications (made the default for x-scheme-handler/<scheme>
// in mimeapps.list) and the start-up entry in $XDG_CONFIG_HOME/autostart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/base/file_system.h"
#include "platform/api/shell.h"

namespace talvoro::platform {

struct DesktopIdentity {
  std::string app_identifier;  // the entry's file name without ".desktop"
  std::string name;            // shown to the user
  std::filesystem::path executable;
};

// Safe to call from any thread.
class DesktopEntriesLinux final : public LinkScheme, public AutostartEntry {
 public:
  DesktopEntriesLinux(DesktopIdentity identity, FileSystem& files);

  Status register_link_scheme(std::string_view scheme) override;
  // The registered-scheme links among `args` after the program's path.
  std::vector<std::string> start_links() override;
  void offer_link_args(const std::vector<std::string>& args) override;

  Status enable_autostart() override;
  Status disable_autostart() override;
  Result<bool> autostart_enabled() override;

  // The program's own arguments, read when the start links are asked for
  // (the single-instance claim learns them first).
  void set_start_args(std::function<std::vector<std::string>()> args);
  // Receives the JSON array of one link offered by `offer_link_args`, on the
  // thread that offered it.
  void set_link_receiver(std::function<void(std::string links_json)> receiver);

  // Puts the program's icon where the launcher's Icon name finds it
  // ($XDG_DATA_HOME/icons/hicolor/NxN/apps); a square icon only.
  Status install_icon(const Icon& icon);
  std::filesystem::path icon_file(std::uint32_t size) const;

  std::filesystem::path handler_file() const;
  std::filesystem::path autostart_file() const;
  // Whether `text` is a URL of a registered scheme ("talvoro:...", any case).
  bool is_registered_link(std::string_view text) const;

 private:
  DesktopIdentity id_;
  FileSystem& files_;
  mutable std::mutex m_;  // the members below; the entry files are written under it
  std::vector<std::string> schemes_;
  std::function<std::vector<std::string>()> start_args_;
  std::function<void(std::string)> receiver_;
  bool registered_locked(std::string_view text) const;
};

namespace desktop_entry_detail {
// The Exec value for the program followed by `field_codes` ("%u" or empty):
// the path in double quotes with the quoting and escaping the Desktop Entry
// Specification asks for. Fails for a path with control characters.
Result<std::string> exec_line(const std::filesystem::path& program, std::string_view field_codes);
// Whether `scheme` is a valid URL scheme (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )).
bool is_valid_scheme(std::string_view scheme);
std::string handler_entry(const DesktopIdentity& id, std::string_view exec, const std::vector<std::string>& schemes);
std::string autostart_entry(const DesktopIdentity& id, std::string_view exec);
}  // namespace desktop_entry_detail

}  // namespace talvoro::platform
