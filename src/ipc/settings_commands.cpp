/*
 * Gives pages the settings record and applies their patches to it. settings_update walks a fixed
 * list of keys, not the patch's own order, and apply_key checks and stores one value at a time
 * inside the settings store's update callback. The first refused value ends the walk with the
 * invalid-input error; otherwise the answer is the whole updated record.
 */
#include "src/ipc/settings_commands.h"

#include "src/shell/state.h"

namespace talvoro {
namespace {

constexpr std::size_t kMaxMikIdBytes = 256;

// `out` is written only after the text has been parsed, so a refused value leaves the setting as
// it was.
template <class E>
bool read_enum(const Json& v, std::optional<E> (*parse)(std::string_view), E& out) {
  if (!v.is_string()) return false;
  auto e = parse(v.get_ref<const std::string&>());
  if (!e) return false;
  out = *e;
  return true;
}

bool read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Applies one key of the patch to `p`; false when its value is not accepted.
bool apply_key(Pengaturan& p, std::string_view key, const Json& v) {
  if (key == "mik_id") {
    if (v.is_null()) {
      p.mik_id.reset();
      return true;
    }
    // size() counts bytes, not characters: 256 bytes pass and 257 do not, and accented letters in
    // UTF-8 use up more than one each.
    if (!v.is_string() || v.get_ref<const std::string&>().size() > kMaxMikIdBytes) return false;
    p.mik_id = v.get<std::string>();
    return true;
  }
  if (key == "sumber_peserta") return read_enum(v, parse_sumber_peserta, p.sumber_peserta);
  if (key == "deteksi_bawaan") return read_enum(v, parse_detection_mode, p.deteksi_bawaan);
  if (key == "autostart") return read_bool(v, p.autostart);
  if (key == "simpan_lokal_7_hari") return read_bool(v, p.simpan_lokal_7_hari);
  if (key == "ingatkan_peserta") return read_bool(v, p.ingatkan_peserta);
  if (key == "selalu_live") return read_bool(v, p.selalu_live);
  if (key == "pembaruan_otomatis") return read_bool(v, p.pembaruan_otomatis);
  if (key == "kanal_pembaruan") return read_enum(v, parse_kanal_pembaruan, p.kanal_pembaruan);
  // A key without a branch above counts as accepted. A new setting therefore needs both a branch
  // here and an entry in kPatchOrder, or a patch of it is silently ignored.
  return true;
}

constexpr std::string_view kPatchOrder[] = {
    "mik_id",           "sumber_peserta", "deteksi_bawaan",     "autostart",       "simpan_lokal_7_hari",
    "ingatkan_peserta", "selalu_live",    "pembaruan_otomatis", "kanal_pembaruan",
};

}  // namespace

std::string settings_get(AppState& app) { return serialize_pengaturan(app.settings_copy()); }

CommandResult settings_update(AppState& app, const Json& patch) {
  const AppError invalid = app_error_default(AppErrorCode::invalid_input);
  // Needed because the command table takes any value for `patch`, null and arrays included.
  if (!patch.is_object()) return fail(invalid);
  auto updated = app.settings.update(
      [&](Pengaturan& s) -> AppResult<void> {
        for (auto key : kPatchOrder) {
          auto it = patch.find(key);
          if (it == patch.end()) continue;
          // Keys before a refused one stay changed in memory, as the settings
          // writers never roll back.
          if (!apply_key(s, key, *it)) return fail(invalid);
        }
        return {};
      },
      {.failed_save_text = "Gagal menyimpan pengaturan."});
  if (!updated) return fail(updated.error());
  return serialize_pengaturan(*updated);
}

void register_settings_commands(Dispatcher& d) {
  d.on_sync("settings_get", [](CommandContext& ctx, const Json&) -> CommandResult { return settings_get(ctx.app); });
  d.on_sync("settings_update", [](CommandContext& ctx, const Json& args) -> CommandResult {
    // at() finds its key here, since the dispatcher has already refused a call without `patch`.
    return settings_update(ctx.app, args.at("patch"));
  });
}

}  // namespace talvoro
