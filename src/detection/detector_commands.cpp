/*
 * Answers the pages' detector commands with JSON text. Registration wraps each handler so that the
 * detector is looked up again on every call. State, pill and catalog are read from that detector,
 * while a pause or a rule is written to the application's settings and answered with the settings
 * as saved. Dismissing the pill, or saving a pause that ends in the future, also hides the pill.
 */
#include "src/detection/detector_commands.h"

#include "core/src/base/ids.h"
#include "src/detection/detection_module.h"
#include "src/shell/state.h"
#include "src/shell/windows.h"

namespace talvoro {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;

// Null in two cases: the application's detection is another implementation than DetectionService,
// or the service has no detector to give.
Detector* detector_of(AppState& app) {
  auto* service = dynamic_cast<DetectionService*>(&app.detection());
  return service ? service->detector() : nullptr;
}

// Limits what can become a key in the per-program rules: 1 to 64 bytes, none of which
// has_non_id_char objects to.
bool is_rule_app_id(std::string_view appid) {
  return !appid.empty() && appid.size() <= 64 && !has_non_id_char(appid);
}

// The settings after `edit`, saved and announced; a failed save is the
// server error `save_failed`.
template <class Edit>
AppResult<Pengaturan> change_settings(AppState& app, Edit edit, std::string_view save_failed) {
  return app.settings.update(
      [&](Pengaturan& p) -> AppResult<void> {
        // The edit has no way to refuse, so input is checked before this point, as
        // detector_rule_set does.
        edit(p);
        return {};
      },
      SettingsWrite{.failed_save_text = save_failed});
}

}  // namespace

std::string detector_state(AppState& app, Detector& d) {
  const auto until = app.settings_copy().deteksi_jeda_sampai_ms;
  const std::int64_t now = app.env.runtime.time().now_epoch_ms();
  auto [meetings, izin] = d.meetings_and_permission();
  OrderedJson list = OrderedJson::array();
  for (const auto& m : meetings) list.push_back(detected_meeting_json(m));
  OrderedJson o = OrderedJson::object();
  o["meetings"] = std::move(list);
  o["izin"] = mic_permission_text(izin);
  // A stored end time may already have passed, so its presence alone does not mean paused. The
  // comparison is strict: an end equal to `now` counts as over.
  o["dijeda"] = until.has_value() && *until > now;
  return to_compact(o);
}

std::string detector_pill_current(Detector& d) {
  const auto pill = d.pill_current();
  // No pill is a normal answer, the JSON text null, and not an error.
  return pill ? to_compact(pil_state_json(*pill)) : std::string("null");
}

std::string detector_dismiss(AppState& app, Detector& d) {
  (void)d.dismiss_pill();
  hide_pill(app);
  return "null";
}

std::string detector_catalog(Detector& d) { return to_compact(catalog_to_json(d.catalog())); }

CommandResult detector_pause(AppState& app, std::optional<std::uint32_t> minutes) {
  // Read once, so that the new end time and the check after saving are measured from the same
  // instant.
  const std::int64_t now = app.env.runtime.time().now_epoch_ms();
  auto saved = change_settings(
      app,
      [&](Pengaturan& p) {
        if (minutes) {
          // Longer requests are cut to the maximum: 5000 minutes become 1440, which puts the end
          // 86,400,000 ms after `now`.
          p.deteksi_jeda_sampai_ms = now + static_cast<std::int64_t>(std::min(*minutes, kMaxPauseMinutes)) * kMinuteMs;
        } else {
          p.deteksi_jeda_sampai_ms.reset();
        }
      },
      "Gagal menyimpan status jeda deteksi.");
  if (!saved.ok()) return fail(saved.error());
  // Zero minutes gives an end equal to `now`, which is no pause, so the pill stays, as it does
  // when a pause is ended.
  if (saved->deteksi_jeda_sampai_ms && *saved->deteksi_jeda_sampai_ms > now) hide_pill(app);
  return serialize_pengaturan(*saved);
}

CommandResult detector_rule_set(AppState& app, std::string_view appid, DetectionMode rule) {
  if (!is_rule_app_id(appid)) return fail(AppErrorCode::invalid_input, "Pengaturan tidak valid.");
  auto saved = change_settings(
      app, [&](Pengaturan& p) { p.deteksi_per_aplikasi[std::string(appid)] = rule; },
      "Gagal menyimpan aturan deteksi.");
  if (!saved.ok()) return fail(saved.error());
  return serialize_pengaturan(*saved);
}

void register_detector_commands(Dispatcher& d) {
  // The lookup happens inside the returned handler, not at registration, so commands can be
  // installed before a detector exists.
  const auto with_detector = [](auto fn) {
    return [fn](CommandContext& ctx, const Json& args) -> CommandResult {
      Detector* detector = detector_of(ctx.app);
      if (!detector) return fail(not_available_error());
      return fn(ctx.app, *detector, args);
    };
  };
  d.on_sync("detector_state", with_detector([](AppState& app, Detector& det, const Json&) -> CommandResult {
              return detector_state(app, det);
            }));
  d.on_sync("detector_pill_current", with_detector([](AppState&, Detector& det, const Json&) -> CommandResult {
              return detector_pill_current(det);
            }));
  d.on_sync("detector_dismiss", with_detector([](AppState& app, Detector& det, const Json&) -> CommandResult {
              return detector_dismiss(app, det);
            }));
  d.on_sync("detector_catalog", with_detector([](AppState&, Detector& det, const Json&) -> CommandResult {
              return detector_catalog(det);
            }));
  d.on_sync("detector_pause", with_detector([](AppState& app, Detector&, const Json& args) -> CommandResult {
              std::optional<std::uint32_t> minutes;
              // A missing "minutes" and an explicit null both leave the value empty, which ends
              // the pause.
              if (auto it = args.find("minutes"); it != args.end() && !it->is_null()) minutes = json_read::as_u32(*it);
              return detector_pause(app, minutes);
            }));
  d.on_sync("detector_rule_set", with_detector([](AppState& app, Detector&, const Json& args) -> CommandResult {
              const auto rule = parse_detection_mode(args.at("rule").get_ref<const std::string&>());
              return detector_rule_set(app, args.at("appid").get_ref<const std::string&>(), *rule);
            }));
}

}  // namespace talvoro
