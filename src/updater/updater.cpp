/*
 * Runs the update cycle: it asks a channel's manifest for a newer version, downloads and verifies
 * the installer, keeps it in memory and starts it on request. One record describes the progress;
 * steps change it through modify and then publish it, usually through on_update_ready, which may
 * also show a notice. check_for_update admits one check at a time, run_check decides on the
 * manifest, and download_step fills the slot that install_restart later empties. Record, slot,
 * snooze and install guard each have their own mutex. After each network wait the channel is
 * compared again, because the user may have switched.
 */
#include "src/updater/updater.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/src/base/time_format.h"
#include "core/src/updater/manifest.h"
#include "core/src/updater/version.h"

namespace talvoro::updater {
namespace {

// check_update_if_due recognises an offline record by comparing its error with this exact text, so
// run_check must store this constant and not a variant of it.
constexpr std::string_view kOfflineText = "Tidak tersambung ke internet untuk memeriksa pembaruan.";
constexpr std::string_view kUnreachableText = "Server pembaruan belum dapat dijangkau. Coba lagi nanti.";
constexpr std::string_view kBadManifestText = "Format manifest pembaruan tidak valid.";
constexpr std::string_view kNoticeRoute = "/pengaturan/pembaruan";

AppError server_error(std::string text) { return app_error_new(AppErrorCode::server, text); }

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Clears the single-flight flag on every way out of a check.
struct FlightReset {
  std::atomic<bool>& flag;
  ~FlightReset() { flag = false; }
};

}  // namespace

Updater::Updater(rt::Runtime& runtime, rt::BusyGate& busy_gate, UpdaterHost& host, platform::Installer& installer,
                 std::shared_ptr<http::Client> client, UpdaterConfig config)
    : runtime_(runtime),
      gate_(busy_gate),
      host_(host),
      installer_(installer),
      client_(std::move(client)),
      config_(std::move(config)) {
  record_.versi_sekarang = config_.component.current_version;
  record_.kanal = config_.initial_channel;
}

std::int64_t Updater::unix_now() const { return runtime_.time().now_epoch_ms() / 1000; }
std::string Updater::iso_now() const { return format_iso8601_ms(runtime_.time().now_epoch_ms()); }

// --- Record and views ---------------------------------------------------

bool Updater::is_busy() {
  // An active recording or a gate that cannot be taken means busy. The answer holds only for this
  // moment, so install_restart takes and keeps its own guard instead of asking here.
  if (!host_.recording_idle()) return true;
  return !gate_.try_write().has_value();  // the guard, if taken, goes back at once
}

UpdaterStateSnapshot Updater::state_snapshot(bool busy) {
  std::lock_guard lock(record_m_);
  return busy_view(record_, busy);
}

UpdaterStateSnapshot Updater::snapshot_for_ui(bool busy, bool automatic) {
  UpdateSnooze snooze;
  {
    std::lock_guard lock(snooze_m_);
    snooze = snooze_;
  }
  UpdaterStateSnapshot stored;
  {
    std::lock_guard lock(record_m_);
    stored = record_;
  }
  return updater::snapshot_for_ui(std::move(stored), busy, automatic, snooze, unix_now());
}

// Call this after changing the record and with record_m_ released, since building the view takes
// that lock. A notice is considered only when the view is siap_pasang, has a version and wants the
// dialog while both windows are hidden; the state is emitted either way.
void Updater::on_update_ready() {
  const bool busy = is_busy();
  const auto view = snapshot_for_ui(busy, host_.automatic_updates());
  if (view.status == UpdaterStatus::siap_pasang && view.versi_baru && view.tampilkan_dialog &&
      !host_.window_visible("main") && !host_.window_visible("tray")) {
    maybe_show_notice(*view.versi_baru);
  }
  host_.emit_updater_state(to_json(view));
}

// The notice counts as shown only when the notification server took it: the
// version is remembered then, and a failed show leaves it to a later call.
void Updater::maybe_show_notice(const std::string& versi) {
  host_.change_settings([&](Pengaturan& settings) {
    if (blank(versi) || settings.versi_dinotifikasi == versi) return false;
    {
      // The mark covers the time between asking for a notice and learning its outcome: until then
      // the settings do not hold the version, and a second call would show it again.
      std::lock_guard lock(record_m_);
      if (notice_in_flight_ == versi) return false;
      notice_in_flight_ = versi;
    }
    platform::Notification notice;
    notice.id = kUpdateNoticeId;
    notice.title = "Pembaruan Talvoro siap";
    notice.body = "Talvoro " + versi + " siap dipasang. Klik untuk memasang.";
    // The outcome may come at once, inside this settings lock: it is handled
    // later on the runtime.
    auto on_shown = [weak = weak_from_this(), versi, &runtime = runtime_](bool shown) {
      runtime.post([weak, versi, shown] {
        auto self = weak.lock();
        if (!self) return;
        if (shown) {
          self->host_.change_settings([&](Pengaturan& s) {
            s.versi_dinotifikasi = versi;
            return true;
          });
        }
        // The mark goes only after the settings hold the version, so no moment is left in which
        // neither stops a repeat. It is cleared only if it still names this version, because
        // another may have been marked meanwhile.
        std::lock_guard lock(self->record_m_);
        if (self->notice_in_flight_ == versi) self->notice_in_flight_.reset();
      });
    };
    if (!host_.show_notification(notice, std::move(on_shown))) {
      std::lock_guard lock(record_m_);
      notice_in_flight_.reset();
    }
    return false;
  });
}

void Updater::set_updater_error(std::string text) {
  modify([&](UpdaterStateSnapshot& r) {
    r.status = UpdaterStatus::galat;
    r.pesan_galat = std::move(text);
    r.progres_unduh.reset();
  });
  on_update_ready();
}

void Updater::set_update_channel(KanalPembaruan channel) {
  {
    std::lock_guard lock(slot_m_);
    slot_.reset();
  }
  bool reset = false;
  modify([&](UpdaterStateSnapshot& r) {
    if (r.kanal == channel) return;
    // A real change of channel rebuilds the record from just the running version and the new
    // channel, so no offer, progress or error of the old channel survives.
    UpdaterStateSnapshot fresh;
    fresh.versi_sekarang = r.versi_sekarang;
    fresh.kanal = channel;
    r = std::move(fresh);
    reset = true;
  });
  if (reset) {
    std::lock_guard lock(snooze_m_);
    snooze_.versi.reset();
  }
  on_update_ready();
}

// --- Checks -------------------------------------------------------------

rt::Task<AppResult<UpdaterStateSnapshot>> Updater::check_for_update(bool manual, bool download) {
  const bool busy = is_busy();
  // A background check yields to a recording or upload. A manual one goes on, and an installer
  // that is ready while still busy ends as ditunda_merekam.
  if (!manual && busy) co_return state_snapshot(busy);
  bool expected = false;
  if (!check_in_progress_.compare_exchange_strong(expected, true)) co_return state_snapshot(busy);
  // This must stand after the exchange is won; built earlier, a losing caller would clear the flag
  // of the running check. It lives in the coroutine frame, so it also acts when the check ends by
  // an exception.
  FlightReset reset{check_in_progress_};
  auto result = co_await run_check(manual, download, busy);
  co_return result;
}

// The user chose another channel while this check ran: what it found belongs
// to the channel left, whose record and installer the change has discarded.
bool Updater::channel_left(KanalPembaruan channel) { return host_.update_channel() != channel; }

AppError Updater::record_failure(std::string text) {
  set_updater_error(text);
  return server_error(std::move(text));
}

rt::Task<AppResult<UpdaterStateSnapshot>> Updater::run_check(bool manual, bool download, bool busy) {
  if (!host_.online()) {
    modify([](UpdaterStateSnapshot& r) {
      r.status = UpdaterStatus::galat;
      r.pesan_galat = std::string(kOfflineText);
    });
    on_update_ready();
    co_return Unexpected{offline_error()};
  }
  const KanalPembaruan channel = host_.update_channel();
  const std::string& current = config_.component.current_version;
  auto address = update_endpoint_for_channel(config_.update_base, config_.component.target, channel);
  if (!address) co_return Unexpected{server_error(address.error().message)};

  bool slot_empty;
  {
    std::lock_guard lock(slot_m_);
    slot_empty = !slot_.has_value();
  }
  // With an installer already in the slot, a background check leaves the record alone here, so a
  // ready update does not flicker back to memeriksa while the server is asked.
  if (manual || slot_empty) {
    modify([&](UpdaterStateSnapshot& r) {
      r.kanal = channel;
      r.versi_sekarang = current;
      r.status = UpdaterStatus::memeriksa;
      r.pesan_galat.reset();
      r.progres_unduh.reset();
    });
    on_update_ready();
  }
  // Set before the request is sent, so a check that fails on the way also counts for the due time,
  // whereas one that ended offline above does not.
  last_check_at_ = unix_now();

  http::Request request;
  request.url = *address;
  auto response = co_await client_->send(std::move(request));
  // This comes before the response is judged: a failure from the old channel would otherwise
  // overwrite the record of the new one.
  if (channel_left(channel)) co_return state_snapshot(is_busy());
  if (!response) {
    // An oversized answer shows that the server was reached, so it is reported as a bad manifest
    // and not as an unreachable server.
    if (response.error() == http::TransportFailure::too_large) {
      co_return Unexpected{record_failure(std::string(kBadManifestText))};
    }
    co_return Unexpected{record_failure(std::string(kUnreachableText))};
  }
  if (response->status < 200 || response->status > 299) {
    co_return Unexpected{
        record_failure("Server pembaruan mengembalikan status " + std::to_string(response->status) + ".")};
  }
  auto manifest = parse_manifest(response->body);
  if (!manifest) co_return Unexpected{record_failure(std::string(kBadManifestText))};
  auto verdict = evaluate_manifest(*manifest, current, config_.component.target);
  if (!verdict) co_return Unexpected{record_failure(verdict.error().message)};
  if (std::holds_alternative<NotNewer>(*verdict)) co_return latest_step(channel);

  const auto& offer = std::get<UpdateOffer>(*verdict);
  bool ready = false;
  {
    std::lock_guard lock(slot_m_);
    // Channel and version must both match: with 1.4.0 in the slot, an offered 1.4.0 needs no
    // second download, but an offered 1.5.0 goes on to the steps below.
    ready = slot_ && slot_->channel == channel && slot_->update.version == offer.versi_baru;
  }
  if (ready) {
    const bool b = is_busy();
    modify([&](UpdaterStateSnapshot& r) {
      r.kanal = channel;
      r.versi_baru = offer.versi_baru;
      if (offer.catatan_rilis) r.catatan_rilis = offer.catatan_rilis;
      if (offer.tanggal_rilis) r.tanggal_rilis = offer.tanggal_rilis;
      r.wajib = offer.wajib;
      r.bertanda_tangan_ov = offer.bertanda_tangan_ov;
      r.progres_unduh = 100;
      r.terakhir_periksa = iso_now();
      r.pesan_galat.reset();
      r.status = b ? UpdaterStatus::ditunda_merekam : UpdaterStatus::siap_pasang;
    });
    on_update_ready();
    co_return state_snapshot(b);
  }
  if (!download) {
    modify([&](UpdaterStateSnapshot& r) {
      r.kanal = channel;
      r.status = UpdaterStatus::tersedia;
      r.versi_baru = offer.versi_baru;
      r.catatan_rilis = offer.catatan_rilis;
      r.tanggal_rilis = offer.tanggal_rilis;
      r.wajib = offer.wajib;
      r.bertanda_tangan_ov = offer.bertanda_tangan_ov;
      r.progres_unduh.reset();
      r.terakhir_periksa = iso_now();
      r.pesan_galat.reset();
    });
    on_update_ready();
    co_return state_snapshot(busy);
  }
  auto result = co_await download_step(*address, offer, channel);
  co_return result;
}

// The running version is the newest: forget any download, no notice, no view rule.
UpdaterStateSnapshot Updater::latest_step(std::optional<KanalPembaruan> channel) {
  {
    std::lock_guard lock(slot_m_);
    slot_.reset();
  }
  UpdaterStateSnapshot copy;
  modify([&](UpdaterStateSnapshot& r) {
    if (channel) r.kanal = *channel;
    r.status = UpdaterStatus::terbaru;
    r.versi_baru.reset();
    r.catatan_rilis.reset();
    r.wajib = false;
    r.terakhir_periksa = iso_now();
    r.pesan_galat.reset();
    copy = r;
  });
  host_.emit_updater_state(to_json(copy));
  return copy;
}

rt::Task<AppResult<UpdaterStateSnapshot>> Updater::download_step(const std::string& address, const UpdateOffer& offer,
                                                                 KanalPembaruan channel) {
  // Failures of the set-up also end in galat, so the record never stays at memeriksa.
  auto endpoint = validate_update_endpoint(address);
  if (!endpoint) co_return Unexpected{record_failure("URL pembaruan tidak valid.")};
  auto component = UpdateComponent::setup(runtime_, client_, config_.component, *endpoint);
  if (!component) co_return Unexpected{record_failure("Gagal menyiapkan updater: " + component.error().message)};
  if (auto ready = component->finish(); !ready) {
    co_return Unexpected{record_failure("Updater tidak siap: " + ready.error().message)};
  }

  // The component fetches the manifest a second time. Version, address and signature come from
  // this later answer, while the date and the two flags come from the first offer. NoUpdate here
  // ends as terbaru, with the channel left as recorded.
  auto checked = co_await component->check();
  if (channel_left(channel)) co_return state_snapshot(is_busy());
  if (!checked) co_return Unexpected{record_failure("Gagal memeriksa pembaruan: " + checked.error().message)};
  if (std::holds_alternative<NoUpdate>(*checked)) co_return latest_step(std::nullopt);
  const FoundUpdate update = std::get<FoundUpdate>(*checked);

  modify([&](UpdaterStateSnapshot& r) {
    r.status = UpdaterStatus::mengunduh;
    r.versi_baru = update.version;
    r.catatan_rilis = update.notes ? update.notes : offer.catatan_rilis;
    r.tanggal_rilis = offer.tanggal_rilis;
    r.wajib = offer.wajib;
    r.bertanda_tangan_ov = offer.bertanda_tangan_ov;
    r.progres_unduh = 0;
    r.terakhir_periksa = iso_now();
    r.pesan_galat.reset();
  });
  on_update_ready();

  std::uint64_t received = 0;
  // The counter is captured by reference and lives in the coroutine frame, which outlasts the
  // awaited download. The sum saturates: with 5 left below the maximum, a chunk of 10 gives the
  // maximum and does not wrap to a small number.
  auto on_chunk = [this, &received, channel](std::uint64_t length, std::optional<std::uint64_t> total) {
    received = length > std::numeric_limits<std::uint64_t>::max() - received ? std::numeric_limits<std::uint64_t>::max()
                                                                            : received + length;
    if (!total || *total == 0) return;
    const std::uint8_t p = download_percent(received, *total);
    {
      std::lock_guard lock(record_m_);
      // Many chunks can give the same percent, so one that leaves 42 at 42 stops here without
      // emitting. The test is repeated inside modify because the lock is dropped in between.
      if (record_.progres_unduh == p) return;
    }
    if (channel_left(channel)) return;
    bool changed = false;
    modify([&](UpdaterStateSnapshot& r) {
      if (r.progres_unduh == p) return;
      r.progres_unduh = p;
      changed = true;
    });
    if (changed) on_update_ready();
  };
  auto bytes = co_await component->download(update, on_chunk);
  if (channel_left(channel)) co_return state_snapshot(is_busy());
  if (!bytes) co_return Unexpected{record_failure("Unduhan pembaruan gagal diverifikasi: " + bytes.error().message)};

  {
    std::lock_guard lock(slot_m_);
    // Only bytes that download has verified reach the slot. The channel is stored with them, so a
    // later check can tell whether they belong to the channel it asks about.
    slot_ = Downloaded{update, std::make_shared<const std::string>(std::move(*bytes)), channel};
  }
  const bool b = is_busy();
  modify([&](UpdaterStateSnapshot& r) {
    r.status = b ? UpdaterStatus::ditunda_merekam : UpdaterStatus::siap_pasang;
    r.progres_unduh = 100;
    r.pesan_galat.reset();
  });
  on_update_ready();
  co_return state_snapshot(b);
}

rt::Task<void> Updater::periodic_update_check() {
  co_await runtime_.sleep_for(config_.first_check_delay);
  for (;;) {
    const bool automatic = host_.automatic_updates();
    if (!is_busy() && host_.online()) (void)co_await check_for_update(false, automatic);
    co_await runtime_.sleep_for(config_.check_interval);
  }
}

rt::Task<void> Updater::check_update_if_due() {
  on_update_ready();
  const bool automatic = host_.automatic_updates();
  if (is_busy() || !host_.online()) co_return;
  // A record that still says the computer is offline stands for a check that
  // never reached the network: online again, it is due whatever the hour.
  bool shows_offline;
  {
    std::lock_guard lock(record_m_);
    shows_offline = record_.status == UpdaterStatus::galat && record_.pesan_galat == kOfflineText;
  }
  const std::int64_t last = last_check_at_.load();
  // A negative last time counts as due. A clock set back is treated as no time passed: last 1000
  // and now 400 give -600, raised to 0, so with a limit of 3600 no check starts.
  if (!shows_offline && last >= 0 && std::max<std::int64_t>(0, unix_now() - last) < config_.due_after_seconds) {
    co_return;
  }
  (void)co_await check_for_update(false, automatic);
}

void Updater::spawn_update_check() {
  // The owner is passed as a parameter and not captured: parameters are kept in the coroutine
  // frame, while the lambda object is gone after this statement. The shared pointer keeps the
  // updater alive until the check ends.
  runtime_.spawn([](std::shared_ptr<Updater> self) -> rt::Task<void> {
    co_await self->check_update_if_due();
  }(shared_from_this()));
}

// --- Commands -----------------------------------------------------------

UpdaterStateSnapshot Updater::command_state() { return snapshot_for_ui(is_busy(), host_.automatic_updates()); }

rt::Task<AppError> Updater::install_restart() {
  // The gate is taken before the recording is tested, so nothing that needs the gate can start
  // between the test and the installer run.
  auto guard = gate_.try_write();
  if (!guard) {
    co_return app_error_new(AppErrorCode::already_recording,
                            "Tunggu sampai rekaman dan unggahan selesai sebelum memperbarui.");
  }
  if (!host_.recording_idle()) {
    co_return app_error_new(AppErrorCode::already_recording,
                            "Selesaikan rekaman terlebih dahulu sebelum memasang pembaruan.");
  }
  std::optional<Downloaded> download;
  {
    std::lock_guard lock(slot_m_);
    download.swap(slot_);
  }
  if (!download) {
    co_return app_error_new(AppErrorCode::not_found,
                            "Belum ada pembaruan yang siap dipasang. Periksa pembaruan terlebih dahulu.");
  }

  // The notice offers what begins now; left on the screen it would outlive
  // this process, and a click on it would reach nobody.
  host_.close_notification(kUpdateNoticeId);

  // The installer's run is bounded, so the gate that blocks every recording
  // start and upload is never held for ever by a hung installer.
  std::optional<Status> outcome;
  try {
    // The work owns a copy of the configuration and a share of the bytes, so neither depends on
    // the slot or on this frame while the installer runs.
    auto work = [&installer = installer_, config = config_.component, bytes = download->bytes] {
      return install_update(installer, config, *bytes);
    };
    outcome = co_await runtime_.run_blocking(std::move(work));
  } catch (const boost::system::system_error& e) {
    if (rt::is_cancellation(e)) throw;
  } catch (...) {
  }
  if (!outcome) co_return server_error("Proses pemasangan pembaruan terhenti.");
  const Status& installed = *outcome;
  if (!installed) {
    {
      std::lock_guard lock(slot_m_);
      slot_ = std::move(download);
    }
    // The gate is released before the error is recorded: set_updater_error leads to is_busy, which
    // would find this call's own guard and report busy.
    guard.reset();
    const std::string text = "Gagal memasang pembaruan: " + installed.error().message;
    set_updater_error(text);
    co_return server_error(text);
  }
  {
    std::lock_guard lock(install_m_);
    // After a successful run the guard moves to the updater and stays held until shut_down, so
    // nothing that needs the gate begins while the application restarts.
    install_guard_ = std::move(guard);
  }
  host_.restart_app();
  // The program is ending; what this gives back reaches nobody.
  co_await run_ended_.wait();
  co_return server_error("Proses pemasangan pembaruan terhenti.");
}

UpdaterStateSnapshot Updater::snooze(std::string versi) {
  {
    std::lock_guard lock(snooze_m_);
    snooze_ = UpdateSnooze{std::move(versi), unix_now()};
  }
  on_update_ready();
  return snapshot_for_ui(is_busy(), host_.automatic_updates());
}

std::optional<std::string> Updater::window_opened(std::string_view label) {
  spawn_update_check();
  if (label != "main") return std::nullopt;
  const std::string& current = config_.component.current_version;
  bool newer = false;
  host_.change_settings([&](Pengaturan& s) {
    const auto& stored = s.versi_terakhir_dilihat;
    // With no stored version nothing is reported, but the current one is saved. With 1.2.0 stored
    // and 1.3.0 running, 1.3.0 is returned for the main window; going back to 1.2.0 saves that
    // version without reporting it.
    if (stored) {
      const auto a = parse_version(current);
      const auto b = parse_version(*stored);
      newer = a && b && compare_versions(*a, *b) == std::strong_ordering::greater;
    }
    if (stored == current) return false;
    s.versi_terakhir_dilihat = current;
    return true;
  });
  if (newer) return current;
  return std::nullopt;
}

void Updater::on_notification_click(std::optional<std::int32_t> id) {
  if (id != kUpdateNoticeId) return;
  {
    std::lock_guard lock(snooze_m_);
    snooze_.versi.reset();
  }
  host_.show_main_window(kNoticeRoute);
}

void Updater::shut_down() {
  {
    // The guard goes first and the wake-up second, so the gate is already free when
    // install_restart resumes.
    std::lock_guard lock(install_m_);
    install_guard_.reset();
  }
  run_ended_.notify();
}

}  // namespace talvoro::updater
