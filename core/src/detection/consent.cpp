/*
 * Turns the consent store's keys into one permission answer and a list of microphone users. Both
 * readers open the root anew and keep no state; a root that cannot be opened gives an unknown
 * permission and an empty list.
 */
#include "core/src/detection/consent.h"

#include <optional>
#include <string_view>

namespace talvoro {
namespace {

enum class Setting : std::uint8_t { none, allow, deny };

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Blanks around the value and ASCII case are ignored, but the word must match whole: " DENY\t" is
// a denial, while "Denied" counts as no setting, like a missing value.
Setting read_setting(const std::optional<std::string>& value) {
  if (!value) return Setting::none;
  std::string_view v = *value;
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  if (equals_ascii_nocase(v, "deny")) return Setting::deny;
  if (equals_ascii_nocase(v, "allow")) return Setting::allow;
  return Setting::none;
}

ConsentEntry read_entry(const platform::ConsentKey& key, std::string name, bool packaged) {
  return ConsentEntry{std::move(name), key.qword("LastUsedTimeStart"), key.qword("LastUsedTimeStop"), packaged};
}

}  // namespace

MicPermission mic_permission_status(platform::ConsentStore& store) {
  const auto root = store.open_root();
  if (!root) return MicPermission::tidak_diketahui;
  const Setting global = read_setting(root->string_value());
  Setting desktop = Setting::none;
  // When this key cannot be opened, `desktop` stays `none` and the root's setting decides alone.
  if (const auto np = root->open(std::string(kNonPackaged))) desktop = read_setting(np->string_value());
  // Denials are tested before permissions, so "Allow" at the root with "Deny" for desktop programs
  // gives `ditolak`.
  if (global == Setting::deny || desktop == Setting::deny) return MicPermission::ditolak;
  if (global == Setting::allow || desktop == Setting::allow) return MicPermission::diizinkan;
  return MicPermission::tidak_diketahui;
}

std::vector<ConsentEntry> read_consent_entries(platform::ConsentStore& store) {
  std::vector<ConsentEntry> out;
  const auto root = store.open_root();
  if (!root) return out;
  for (auto& name : root->subkeys()) {
    // The comparison is exact, so a key spelled "nonpackaged" is taken as a packaged app.
    if (name == kNonPackaged) {
      const auto np = root->open(name);
      if (!np) continue;
      for (auto& program : np->subkeys()) {
        // The key is opened before its name is moved into the entry; a program whose key does not
        // open is left out and the rest still follow.
        if (const auto key = np->open(program)) out.push_back(read_entry(*key, std::move(program), false));
      }
    } else if (const auto key = root->open(name)) {
      out.push_back(read_entry(*key, std::move(name), true));
    }
  }
  return out;
}

}  // namespace talvoro
