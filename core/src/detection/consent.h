// Reading the microphone consent store: the permission and the programs that
// have used the microphone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/detection/mic_permission.h"
#include "platform/api/consent_store.h"

namespace talvoro {

struct ConsentEntry {
  std::string name;  // the key's name; the detected meeting's `kunci`
  std::uint64_t start = 0;
  std::uint64_t stop = 0;
  bool packaged = false;

  bool in_use() const { return start != 0 && stop == 0; }
  bool operator==(const ConsentEntry&) const = default;
};

inline constexpr std::string_view kNonPackaged = "NonPackaged";

// A denial at the root or for desktop programs wins over a permission in the
// other place; no readable setting is "tidak_diketahui".
MicPermission mic_permission_status(platform::ConsentStore& store);

// Packaged apps and desktop programs in the store's order; the desktop
// programs stand where "NonPackaged" comes among the root's subkeys.
std::vector<ConsentEntry> read_consent_entries(platform::ConsentStore& store);

}  // namespace talvoro
