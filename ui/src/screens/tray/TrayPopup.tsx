import type React from 'react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bridge } from '../../bridge/bridge';
import { Button, LogoMark, OfflineBanner, TickMeter } from '../../components/basics';
import { LiveModeChooser, LiveSwitch, QuotaMeter, StatusChip } from '../../components/domain';
import { useEscapeCloses, useFocusHandOff, useLiveChoice, useLiveState } from '../../components/hooks';
import { Icon } from '../../components/Icon';
import { useApp } from '../../context';
import { isAppError } from '../../lib/errors';
import {
  clockTime,
  fullTime,
  platformInfo,
  processingFailureText,
  processingStage,
  processingText,
  quotaBlock,
  retryAllowance,
  retryText,
  shortDuration,
} from '../../lib/format';
import { meetingEntries } from '../../lib/home';
import { useEvent } from '../../lib/useEvent';
import { useNowUntil } from '../../lib/useNowUntil';
import { useRefetch } from '../../lib/useRefetch';
import type { MeetingSummary, Pengaturan } from '../../types';
import { type AudioLevels, QUIET, useDisplayedDuration, useDocumentHidden } from '../live/hooks';
import { type DetectedMeeting, RULE_ITEMS, startArgs } from '../pill/model';
import {
  type TrayFlags,
  type UploadItem,
  addDetected,
  firstReleaseNote,
  mainCard,
  mandatoryButton,
  recentCount,
  showUpdateRow,
  statusChip,
  trayFlags,
  updateRowTexts,
} from './model';
import './tray.css';

const ignore = () => {};
const NBSP = '\u00a0';

function failureText(e: unknown, fallback: string): string {
  return isAppError(e) && e.message ? e.message : fallback;
}

function Card({ ikon, nada, judul, sub, children }: { ikon?: string; nada?: 'warn' | 'bad'; judul: React.ReactNode; sub?: React.ReactNode; children?: React.ReactNode }) {
  return (
    <section className={`tray-kartu${nada ? ` nada-${nada}` : ''}`} data-testid="kartu-tray">
      <div className="tray-kartu-kepala">
        {ikon && (
          <span className="tray-kartu-ikon">
            <Icon name={ikon} size={18} />
          </span>
        )}
        <div className="tray-kartu-teks">
          <h2>{judul}</h2>
          {sub && <p>{sub}</p>}
        </div>
      </div>
      {children}
    </section>
  );
}

function ruleOf(p: Pengaturan | null, app: string): string {
  const per = p?.deteksi_per_aplikasi;
  const r = per && Object.prototype.hasOwnProperty.call(per, app) ? per[app] : undefined;
  return r || p?.deteksi_bawaan || 'tanya';
}

// The popup above the tray icon: one main card by priority, the update row,
// the month's quota and the latest meetings.
export function TrayPopup() {
  const { auth, online, backOnline, recording, pengaturan, updater } = useApp();
  const hidden = useDocumentHidden();
  const live = useLiveState();
  const status = auth?.status ?? null;
  // What a session showed goes with it: the next user must not see it while
  // their own loads, nor when that load fails offline.
  const ended = status !== 'signed_in';
  const me = useRefetch(() => bridge.me(), [status, backOnline], ended);
  const meetings = useRefetch(() => bridge.meetings(), [status, backOnline], ended);
  const profile = me.status === 'siap' ? (me.data?.data ?? null) : null;
  const meetingList =
    meetings.status === 'siap' && Array.isArray(meetings.data?.data) ? meetingEntries(meetings.data.data) : null;
  const choice = useLiveChoice(profile);

  const [detected, setDetected] = useState<DetectedMeeting[]>([]);
  const [izin, setIzin] = useState('diizinkan');
  const [uploads, setUploads] = useState<UploadItem[]>([]);
  const [levels, setLevels] = useState<AudioLevels>(QUIET);
  const [installing, setInstalling] = useState(false);
  // A failure belongs to what failed: the version being installed, the
  // recording being retried. Another version or recording shows its own text.
  const [installFailure, setInstallFailure] = useState<{ versi: string | null; text: string } | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [retryFailure, setRetryFailure] = useState<{ recId: string; text: string } | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  // The popup hides as soon as it loses the focus: a menu left open is no
  // choice made, and the next opening starts without it.
  useEffect(() => {
    if (hidden) setMenuOpen(false);
  }, [hidden]);
  // The focus goes back to the menu's button, not with the closing menu off
  // the page.
  const closeMenu = useCallback(() => {
    if (menu.current?.contains(document.activeElement)) menuButton.current?.focus();
    setMenuOpen(false);
  }, []);
  useEscapeCloses(menuOpen, closeMenu);

  useEffect(() => {
    bridge.detector_state().then((s) => {
      const d = s as { meetings?: DetectedMeeting[]; izin?: string } | null;
      if (Array.isArray(d?.meetings)) setDetected(d.meetings);
      if (typeof d?.izin === 'string') setIzin(d.izin);
    }, ignore);
  }, []);
  // The queue lists the items of whoever is signed in, and a sign-in sends no
  // "upload:changed": the list is read again whenever the sign-in changes.
  useEffect(() => {
    let alive = true;
    bridge.upload_queue_list().then((l) => {
      if (alive && Array.isArray(l)) setUploads(l as UploadItem[]);
    }, ignore);
    return () => {
      alive = false;
    };
  }, [status]);
  useEvent<{ meeting?: DetectedMeeting }>('meeting:detected', (p) => {
    if (p?.meeting) setDetected((l) => addDetected(l, p.meeting!));
  });
  useEvent<{ kunci?: string }>('meeting:ended', (p) => setDetected((l) => l.filter((m) => m.kunci !== p?.kunci)));
  useEvent<{ status?: string }>('mic:permission', (p) => {
    if (typeof p?.status === 'string') setIzin(p.status);
  });
  useEvent<UploadItem[]>('upload:changed', (l) => {
    if (Array.isArray(l)) setUploads(l);
  });
  useEvent<AudioLevels>('audio:level', (p) => {
    if (p && typeof p === 'object' && !document.hidden) setLevels(p);
  });
  useEvent('meeting:ready', () => meetings.reload());

  const pausedUntil = pengaturan?.deteksi_jeda_sampai_ms;
  const now = useNowUntil(pausedUntil);
  const unauthorized = (me.status === 'galat' && me.error.code === 'unauthorized') || (meetings.status === 'galat' && meetings.error.code === 'unauthorized');
  const f: TrayFlags = trayFlags({ auth, unauthorized, online, recording, updater, izin, me: profile, detected, uploads, pausedUntil, now });
  const card = mainCard(f, izin, !!recording);
  const chip = statusChip(f, izin, online);

  const recActive = recording && recording.status !== 'idle' ? recording : null;
  const baseKey = useMemo(() => ({}), [recording]);
  const duration = useDisplayedDuration(recActive ? recActive.durasi_detik : 0, baseKey, recording?.status === 'recording', hidden, null);

  // Every card's start button and the recording card's stop button take each
  // other's place when one card replaces another.
  const startStop = useFocusHandOff<HTMLButtonElement>('rekam');

  const start = (args: { appid?: string | null; title?: string | null; pid?: number | null } = {}) => {
    bridge.recording_start({ ...args, live: choice.live }).catch(ignore);
    choice.setLive(null);
  };
  const installError = installFailure && installFailure.versi === (updater?.versi_baru ?? null) ? installFailure.text : null;
  const install = () => {
    if (!updater) return;
    const versi = updater.versi_baru ?? null;
    setInstalling(true);
    setInstallFailure(null);
    (updater.status === 'tersedia' ? bridge.updater_download() : bridge.updater_install_restart())
      .catch((e) => setInstallFailure({ versi, text: failureText(e, 'Belum bisa memasang pembaruan. Coba lagi.') }))
      .finally(() => setInstalling(false));
  };
  const retry = (item: UploadItem) => {
    setRetrying(true);
    setRetryFailure(null);
    const action =
      item.status === 'gagal_unggah'
        ? bridge.upload_retry(item.rec_id)
        : item.meeting_id
          ? bridge.meeting_retry_process(item.meeting_id)
          : Promise.resolve(null);
    action
      .then(() => meetings.reload())
      .catch((e) => setRetryFailure({ recId: item.rec_id, text: failureText(e, 'Belum bisa mengulang proses. Coba lagi.') }))
      .finally(() => setRetrying(false));
  };
  const showMain = (route: string) => bridge.show_main(route).catch(ignore);

  let main: React.ReactNode;
  switch (card) {
    case 'sesi':
      main = (
        <Card ikon="lock" nada="warn" judul="Sesi berakhir. Masuk lagi" sub="Rekaman yang belum terunggah tetap tersimpan di komputer ini.">
          <div className="tray-aksi">
            <Button varian="utama" onClick={() => showMain('/beranda')}>
              Masuk lagi
            </Button>
          </div>
        </Card>
      );
      break;
    case 'rekam': {
      const pc = recording?.peserta_sumber === 'suara_pc';
      main = (
        <Card judul={recording?.judul || 'Rapat'} sub={pc ? 'Kanal kedua: Suara PC' : 'Merekam (Anda dan peserta)'}>
          <p className="tray-durasi num" role="timer">
            {clockTime(duration)}
          </p>
          <div className="tray-meter">
            <span>Anda</span>
            <TickMeter value={levels.anda} ticks={16} ukuran="mini" label="Level mikrofon Anda" warna="var(--s1)" />
            <span>{pc ? 'Suara PC' : 'Peserta'}</span>
            <TickMeter value={levels.peserta} ticks={16} ukuran="mini" label={pc ? 'Level Suara PC' : 'Level peserta'} warna="var(--tinta-2)" />
          </div>
          {live && <LiveSwitch live={live} durasiDetik={duration} />}
          <div className="tray-aksi">
            <Button ikon="window" onClick={() => bridge.panel_show().catch(ignore)}>
              Tampilkan panel
            </Button>
            <Button ref={startStop} varian="utama" ikon="stop" onClick={() => bridge.recording_stop().catch(ignore)}>
              Berhenti mencatat
            </Button>
          </div>
        </Card>
      );
      break;
    }
    case 'wajib': {
      const b = mandatoryButton(updater!);
      main = (
        <Card
          ikon="download"
          nada="warn"
          judul="Perbarui untuk melanjutkan"
          sub={installError ?? `Versi ${updater!.versi_baru ?? 'baru'} diperlukan agar sinkronisasi tetap kompatibel. Rekaman lokal Anda tetap aman.`}
        >
          <div className="tray-aksi">
            <Button
              varian="utama"
              ikon="download"
              memuat={installing}
              // While downloading the label stays readable: it carries the progress.
              aria-busy={b.busy || installing || undefined}
              disabled={!b.enabled}
              alasan="Menunggu unduhan pembaruan selesai"
              onClick={install}
            >
              {b.label}
            </Button>
            <Button onClick={() => showMain('/pengaturan/pembaruan')}>Rincian</Button>
          </div>
        </Card>
      );
      break;
    }
    case 'izin':
      main = (
        <Card ikon="alert" nada="bad" judul="Mikrofon diblokir Windows" sub="talvoro tidak bisa memakai mikrofon. Aktifkan akses aplikasi desktop di Pengaturan Windows.">
          <div className="tray-aksi">
            <Button varian="utama" ikon="ext" onClick={() => bridge.open_mic_privacy_settings().catch(ignore)}>
              Buka pengaturan privasi
            </Button>
          </div>
        </Card>
      );
      break;
    case 'kuota': {
      const block = quotaBlock(profile);
      const judul = block === 'rapat' ? 'Batas rapat bulan ini tercapai' : block === 'menit' ? 'Kuota menit bulan ini habis' : 'Paket belum bisa merekam';
      main = (
        <Card ikon="gauge" nada="warn" judul={judul} sub="Mulai catat aktif lagi setelah paket diperbarui atau bulan berganti.">
          <div className="tray-aksi">
            <Button varian="utama" ikon="ext" disabled={!online} alasan="Butuh koneksi internet" onClick={() => bridge.open_web({ kind: 'langganan' }).catch(ignore)}>
              Lihat paket
            </Button>
          </div>
        </Card>
      );
      break;
    }
    case 'deteksi': {
      const m = f.detectedMeeting!;
      const rule = ruleOf(pengaturan, m.app_id);
      main = (
        <Card ikon={m.sumber_jenis === 'peramban' ? 'globe' : 'video'} judul={`Rapat ${m.nama} terdeteksi`} sub="Siap merekam dua kanal (Anda dan peserta).">
          <LiveModeChooser me={profile} live={choice.live} onChange={(v) => choice.setLive(v)} />
          <div className="tray-aksi tray-pisah">
            <span className="tray-gabung">
              <Button ref={startStop} varian="utama" ikon="mic" onClick={() => start(startArgs(m))}>
                Mulai catat
              </Button>
              <Button
                ref={menuButton}
                varian="utama"
                ikon="down"
                aria-label={`Aturan untuk ${m.nama}`}
                aria-expanded={menuOpen}
                onClick={() => setMenuOpen((o) => !o)}
              />
            </span>
            {menuOpen && (
              <div ref={menu} className="tray-menu" role="menu" aria-label={`Aturan ${m.nama}`}>
                {RULE_ITEMS.map((item) => (
                  <button
                    type="button"
                    role="menuitemradio"
                    aria-checked={rule === item.rule}
                    key={item.rule}
                    onClick={() => {
                      closeMenu();
                      bridge.detector_rule_set(m.app_id, item.rule).catch(ignore);
                    }}
                  >
                    <span>{item.label}</span>
                    {rule === item.rule && <Icon name="check" size={14} />}
                  </button>
                ))}
              </div>
            )}
          </div>
        </Card>
      );
      break;
    }
    case 'proses': {
      const it = f.processingItem!;
      const waiting = it.status === 'menunggu_unggah';
      const pct = waiting ? 4 : it.status === 'mengunggah' ? processingStage('queued', 10).percent : processingStage(it.processing_stage, it.processing_progress).percent;
      main = (
        <Card
          ikon={waiting ? 'upload' : 'list'}
          judul="Notulen sedang disiapkan"
          sub={`${it.judul ?? ''} · ${waiting ? 'Diunggah otomatis saat online.' : 'Kuota hanya dihitung saat selesai.'}`}
        >
          <div className="meter" role="progressbar" aria-label="Progres pemrosesan notulen" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
            <i style={{ width: `${pct}%` }} />
          </div>
          <div className="tray-aksi tray-pisah">
            <span className="st st-proses">
              <span className="spin" aria-hidden="true" />
              {waiting ? 'Menunggu unggah' : it.status === 'mengunggah' ? 'Mengunggah' : processingText(it.processing_stage, it.processing_progress)}
            </span>
            <Button ref={startStop} kecil onClick={() => start()}>
              Mulai catat
            </Button>
          </div>
        </Card>
      );
      break;
    }
    case 'gagal': {
      const it = f.failedItem!;
      const upload = it.status === 'gagal_unggah';
      const left = retryAllowance(it.retry_count, it.max_retries).left;
      const retryError = retryFailure?.recId === it.rec_id ? retryFailure.text : null;
      main = (
        <Card
          ikon="alert"
          nada="bad"
          judul="Gagal. Kuota tidak terpotong"
          sub={retryError ?? `${it.judul ?? ''} · ${upload ? 'Rekaman aman di komputer ini.' : processingFailureText(it.error_code)}`}
        >
          <div className="tray-aksi">
            <Button
              varian="utama"
              ikon="retry"
              disabled={!online || retrying || (!upload && left === 0)}
              alasan={!online ? 'Butuh koneksi internet' : undefined}
              onClick={() => retry(it)}
            >
              {retrying ? 'Mengantrekan…' : upload ? 'Coba unggah lagi' : retryText(it.retry_count, it.max_retries)}
            </Button>
          </div>
        </Card>
      );
      break;
    }
    default: {
      const empty = meetingList !== null && meetingList.length === 0;
      const shortcut = pengaturan?.pintasan_rekam || 'Ctrl+Alt+N';
      main = (
        <Card
          ikon="mic"
          judul={empty ? 'Belum ada rapat' : 'Tidak ada rapat berjalan'}
          sub={empty ? 'Mulai catat saat rapat berikutnya, atau tekan pintasan.' : 'talvoro memantau Zoom, Teams, dan Meet.'}
        >
          <LiveModeChooser me={profile} live={choice.live} onChange={(v) => choice.setLive(v)} />
          <div className="tray-aksi tray-pisah">
            <Button ref={startStop} varian="utama" ikon="mic" onClick={() => start()}>
              Mulai catat
            </Button>
            {choice.pintasanSama && <span className="kbd">{shortcut}</span>}
          </div>
        </Card>
      );
    }
  }

  let updateRow: React.ReactNode = null;
  if (updater && showUpdateRow(f, updater, installError !== null)) {
    const t = updateRowTexts(updater, f.recording, installError);
    const note = !installError && !t.waiting ? firstReleaseNote(updater.catatan_rilis) : null;
    updateRow = (
      <section className="tray-pembaruan" data-testid="baris-pembaruan">
        <Icon name="download" size={16} />
        <div className="tray-kartu-teks">
          <b>{t.title}</b>
          <p>{t.sub}</p>
          {note && (
            <p className="tray-catatan">
              <Icon name="check" size={12} /> {note}
            </p>
          )}
        </div>
        <div className="tray-pembaruan-aksi">
          <Button
            varian="utama"
            kecil
            ikon="download"
            memuat={installing}
            disabled={!t.enabled}
            alasan={t.waiting ? 'Selesaikan rekaman terlebih dahulu' : undefined}
            onClick={install}
          >
            {t.button}
          </Button>
          <button type="button" className="tautan" onClick={() => showMain('/pengaturan/pembaruan')}>
            Catatan
          </button>
        </div>
      </section>
    );
  }

  const meetingsEmpty = meetingList !== null && meetingList.length === 0;
  const n = recentCount(f, online);
  const meetingsAnswer = meetings.status === 'siap' ? meetings.data : null;
  const meAnswer = me.status === 'siap' ? me.data : null;
  const fetchedAt = (meetingsAnswer?.from_cache || meAnswer?.from_cache ? meetingsAnswer?.fetched_at : meAnswer?.fetched_at) ?? null;

  return (
    <div className="flyout tray-popup" role="dialog" aria-label="talvoro di tray" data-testid="jendela-tray">
      <header className="flyout-kepala">
        <LogoMark size={20} />
        <b>talvoro</b>
        <span className={`st ${chip.alert ? 'st-warn' : chip.rec ? 'st-rekam' : online ? 'st-ok' : 'st-mati'}`} data-testid="chip-tray">
          {chip.alert ? <Icon name="alert" size={14} /> : chip.rec ? <span className={`rec-dot${f.paused ? ' diam' : ''}`} /> : <span className="dot" />}
          {chip.text}
        </span>
        <span className="tray-kepala-spasi" />
        <Button
          varian="teks"
          ikon="jeda"
          aria-label={f.detectionPaused ? 'Lanjutkan deteksi' : 'Jeda deteksi 1 jam'}
          title={f.detectionPaused ? 'Lanjutkan deteksi' : 'Jeda deteksi 1 jam'}
          onClick={() => bridge.detector_pause(f.detectionPaused ? null : 60).catch(ignore)}
        />
        <Button varian="teks" ikon="sliders" aria-label="Pengaturan" title="Pengaturan" onClick={() => showMain('/pengaturan/akun')} />
      </header>

      {!online && !f.sessionEnded && <OfflineBanner ringkas fetchedAt={fetchedAt} />}
      {f.providerUnavailable && !f.recording && (
        <p className="tray-strip" role="status">
          <Icon name="info" size={14} />
          Transkrip live sedang tidak tersedia. Rekaman dan notulen tetap berjalan.
        </p>
      )}

      {main}
      {updateRow}
      {!f.sessionEnded && profile && <QuotaMeter me={profile} gaya="tray" />}
      {!f.sessionEnded && !meetingsEmpty && n > 0 && (
        <RecentMeetings
          loading={meetings.status === 'memuat'}
          list={meetingList ?? []}
          n={n}
          onOpen={(id) => showMain(`/notulen/${id}`)}
        />
      )}
      {f.sessionEnded && <p className="kecil">Setelah masuk lagi, rapat terakhir dan kuota menit Anda muncul di sini. Notulen tetap aman di talvoro.</p>}

      <footer className="tray-kaki">
        <Button varian="teks" ikon="window" onClick={() => showMain('/beranda')}>
          Buka talvoro
        </Button>
        <span className="kecil">{f.detectionPaused ? 'Deteksi dijeda' : 'Klik kanan ikon untuk menu'}</span>
      </footer>
    </div>
  );
}

function RecentMeetings({
  loading,
  list,
  n,
  onOpen,
}: {
  loading: boolean;
  list: MeetingSummary[];
  n: number;
  onOpen: (id: string) => void;
}) {
  if (loading)
    return (
      <section className="tray-terakhir">
        <h3>Rapat terakhir</h3>
        {[0, 1, 2].map((i) => (
          <div className="tray-baris" key={i}>
            <span className="kr" style={{ width: 18, height: 18 }} />
            <span className="kr" style={{ flex: 1, height: 14 }} />
          </div>
        ))}
      </section>
    );
  if (list.length === 0) return null;
  return (
    <section className="tray-terakhir" data-testid="rapat-terakhir">
      <h3>Rapat terakhir</h3>
      {list.slice(0, n).map((m) => {
        const p = platformInfo(m.platform, m.source);
        const d = shortDuration(m.duration_seconds);
        const detail = [fullTime(m.created_at), p.label, d === '—' ? null : d.replace(/ /g, NBSP)].filter(Boolean).join(', ');
        return (
          <button type="button" className="tray-baris" key={m.id} onClick={() => onOpen(m.id)}>
            <Icon name={p.icon} size={18} />
            <span className="tray-baris-teks">
              <b>{(typeof m.title === 'string' ? m.title.trim() : '') || 'Rapat tanpa judul'}</b>
              <span>{detail}</span>
            </span>
            <StatusChip status={m.status} stage={m.processing_stage} progress={m.processing_progress} />
          </button>
        );
      })}
    </section>
  );
}
