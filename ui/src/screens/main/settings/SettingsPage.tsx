// The settings of the main window: section navigation, and the account,
// audio and detection sections.
import { useEffect, useState } from 'react';
import { bridge } from '../../../bridge/bridge';
import { Banner, Button, OfflineBanner, Switch, TickMeter } from '../../../components/basics';
import { NewRateNotice, QuotaMeter } from '../../../components/domain';
import { usePageFocus } from '../../../components/hooks';
import { Icon } from '../../../components/Icon';
import { RuleSegment } from '../../../components/RuleSegment';
import { useApp } from '../../../context';
import { liveBlock, liveMultiplier, multiplierText, planLabel, quotaBlock, quotaBlockText } from '../../../lib/format';
import {
  SECTIONS,
  accountName,
  detectionPaused,
  initials,
  planLine,
  sectionOf,
  withDefaults,
} from '../../../lib/pengaturan';
import type { Route } from '../../../lib/router';
import { useEvent } from '../../../lib/useEvent';
import { useNowUntil } from '../../../lib/useNowUntil';
import type { ProfileLoad } from '../MainShell';
import { useDocumentHidden } from '../../live/hooks';
import { Group, Row, setSetting } from './rows';
import { AboutSection, PrivacySection, ShortcutSection, UpdateSection } from './SettingsMore';

const ignore = () => {};

export function SettingsPage({ bagian, me, route }: { bagian: string; me: ProfileLoad; route: Route }) {
  const { online } = useApp();
  const { heading } = usePageFocus();
  const section = sectionOf(bagian);
  const fromCache = me.status === 'siap' && me.data?.from_cache === true;
  let body;
  switch (section) {
    case 'audio':
      body = <AudioSection />;
      break;
    case 'deteksi':
      body = <DetectionSection />;
      break;
    case 'pintasan':
      body = <ShortcutSection preview={route.query.get('state')} />;
      break;
    case 'privasi':
      body = <PrivacySection />;
      break;
    case 'pembaruan':
      body = <UpdateSection />;
      break;
    case 'tentang':
      body = <AboutSection />;
      break;
    default:
      body = <AccountSection me={me} />;
  }
  return (
    <div className="lembar halaman atur" data-testid="pengaturan">
      <header className="halaman-kepala">
        <div>
          <h1 ref={heading} tabIndex={-1}>
            Pengaturan
          </h1>
          <p className="halaman-lead">Tersimpan otomatis di komputer ini.</p>
        </div>
      </header>
      {(!online || fromCache) && <OfflineBanner fetchedAt={fromCache ? me.data?.fetched_at : null} />}
      <div className="atur-badan">
        <nav className="atur-nav" aria-label="Bagian pengaturan">
          {SECTIONS.map(([id, label]) => (
            <a key={id} href={`#/pengaturan/${id}`} className="nav-item" aria-current={section === id ? 'page' : undefined}>
              {label}
            </a>
          ))}
        </nav>
        <div className="atur-isi" data-testid={`atur-${section}`}>
          {body}
        </div>
      </div>
    </div>
  );
}

function SignOutRow() {
  const { online } = useApp();
  const [busy, setBusy] = useState(false);
  return (
    <Row
      judul="Keluar akun"
      teks={
        online
          ? 'Perangkat ini diputus dari akun Anda. Rapat tetap tersimpan di talvoro.'
          : 'Sedang offline: talvoro dihapus dari komputer ini sekarang. Putus juga perangkat ini dari web, Pengaturan, Perangkat.'
      }
    >
      <Button
        ikon="logout"
        memuat={busy}
        data-testid="keluar"
        onClick={() => {
          setBusy(true);
          bridge
            .auth_sign_out()
            .catch(ignore)
            .finally(() => setBusy(false));
        }}
      >
        Keluar akun
      </Button>
    </Row>
  );
}

function AccountSection({ me }: { me: ProfileLoad }) {
  const { online, pengaturan } = useApp();
  if (me.status === 'memuat')
    return (
      <div className="atur-grup" aria-busy="true" aria-label="Memuat akun">
        <div className="kr kr-judul" style={{ width: '40%' }} />
        {[0, 1, 2].map((i) => (
          <div key={i} className="kr-baris">
            <div className="kr kr-judul" style={{ width: '70%' }} />
          </div>
        ))}
      </div>
    );
  const profile = me.status === 'siap' ? me.data?.data ?? null : null;
  if (!profile)
    return (
      <>
        <div className="galat-isi" role="alert">
          <h2>Data akun gagal dimuat</h2>
          <p>{me.status === 'galat' && me.error.code === 'offline' ? 'Sambungkan ke internet untuk memuat akun Anda.' : 'Server talvoro tidak menjawab.'}</p>
          <Button varian="utama" ikon="retry" onClick={me.reload}>
            Coba lagi
          </Button>
        </div>
        <Group judul="Akun">
          <SignOutRow />
        </Group>
      </>
    );
  const name = accountName(profile.user?.nama, profile.user?.email);
  const block = quotaBlock(profile);
  const q = profile.quota ?? {};
  const lb = liveBlock(profile);
  const mult = liveMultiplier(profile);
  const count = typeof q.meetings_count === 'number' ? q.meetings_count : 0;
  const settings = withDefaults(pengaturan);
  return (
    <>
      <Group judul="Akun">
        <div className="akun-kartu">
          <span className="avatar" aria-hidden="true">
            {initials(name)}
          </span>
          <div className="bisa-pilih">
            <b data-testid="akun-nama">{name}</b>
            {profile.user?.email && <p className="kecil">{profile.user.email}</p>}
          </div>
        </div>
        <SignOutRow />
      </Group>
      <Group judul={`Paket ${planLabel(profile.plan?.name)}`} teks={planLine(profile.plan)}>
        <Row judul={block ? quotaBlockText(block) : q.meetings_per_month == null ? 'Kuota menit bulan ini' : 'Kuota bulan ini'}>
          <QuotaMeter me={profile} gaya="atur" />
          <Button ikon="ext" kecil disabled={!online} alasan="Butuh koneksi internet" onClick={() => bridge.open_web({ kind: 'langganan' }).catch(ignore)}>
            Kelola paket di web
          </Button>
        </Row>
        <Row
          judul="Rapat bulan ini"
          teks={q.meetings_per_month == null ? `${count} rapat, tanpa batas jumlah` : `${count} dari ${q.meetings_per_month} rapat`}
        />
        <Row
          marker="atur-selalu-live"
          judul="Selalu mulai dengan Live"
          teks={
            <>
              {lb ? lb.text : `Transkrip muncul saat rapat berjalan${mult > 1 ? ` dan memakai kuota ${multiplierText(mult)}` : ''}.`}
              <NewRateNotice me={profile} />
            </>
          }
        >
          {lb?.planHelps ? (
            <button type="button" className="tautan" disabled={!online} onClick={() => bridge.open_web({ kind: 'langganan' }).catch(ignore)}>
              <Icon name="lock" size={14} /> Lihat paket
            </button>
          ) : (
            <Switch
              checked={settings.selalu_live}
              label="Selalu mulai dengan Live"
              disabled={lb !== null}
              onChange={(v) => setSetting('selalu_live', v)}
            />
          )}
        </Row>
      </Group>
    </>
  );
}

interface Devices {
  mics: { id: string; nama: string; bawaan?: boolean }[];
  izin: string;
  process_loopback_supported: boolean;
}

interface Levels {
  anda: number;
  peserta: number;
  peserta_sumber?: string;
  mik_izin?: string;
}

const isRunning = (status: string | undefined) => status === 'recording' || status === 'paused';

function AudioSection() {
  const { pengaturan, recording } = useApp();
  const settings = withDefaults(pengaturan);
  const mic = settings.mik_id;
  const running = isRunning(recording?.status);
  // Until the recording state is known, a recording may be running.
  const known = recording !== null;
  const [devices, setDevices] = useState<Devices | null>(null);
  const [levels, setLevels] = useState<Levels>({ anda: 0, peserta: 0 });
  const [tonePlayed, setTonePlayed] = useState(false);
  const hidden = useDocumentHidden();

  // Asked again when the window is shown: a microphone may have been plugged
  // in or out while it was hidden.
  useEffect(() => {
    if (hidden) return;
    let alive = true;
    bridge.audio_devices().then((d) => {
      if (!alive || !d || typeof d !== 'object') return;
      const dev = d as Devices;
      setDevices(dev);
      setLevels((l) => ({ ...l, mik_izin: dev.izin, peserta_sumber: dev.process_loopback_supported ? 'aplikasi' : 'suara_pc' }));
    }, ignore);
    return () => {
      alive = false;
    };
  }, [mic, hidden]);

  // The test holds the microphone only while the section is shown (closing
  // the window only hides it), and never beside a recording: its levels would
  // mix with the recording's and its tone would be recorded.
  useEffect(() => {
    if (running || !known || hidden) return;
    bridge.audio_test_start(mic).catch(ignore);
    return () => {
      bridge.audio_test_stop().catch(ignore);
    };
  }, [mic, running, known, hidden]);

  useEvent<Levels>('audio:level', (l) => {
    if (l && typeof l === 'object') setLevels(l);
  });
  useEvent<{ status: string }>('mic:permission', (p) => {
    setDevices((d) => (d ? { ...d, izin: p.status } : d));
    setLevels((l) => ({ ...l, mik_izin: p.status }));
  });

  const blocked = devices?.izin === 'ditolak' || levels.mik_izin === 'ditolak';
  const noPerApp = devices?.process_loopback_supported === false;
  const mics = devices?.mics?.length ? devices.mics : [{ id: 'default', nama: 'Mikrofon bawaan' }];
  // Without a chosen microphone that is present, the default one records;
  // showing any other would also keep that other from being chosen.
  const shownMic = mics.some((m) => m.id === mic) ? (mic as string) : (mics.find((m) => m.bawaan) ?? mics[0]).id;
  return (
    <>
      {blocked && (
        <div data-testid="atur-izin-ditolak">
          <Banner
            jenis="bad"
            ikon="alert"
            judul="Mikrofon diblokir Windows"
            teks="talvoro tidak bisa memakai mikrofon. Aktifkan akses aplikasi desktop di Pengaturan Windows."
            aksi={
              <Button varian="utama" kecil ikon="ext" onClick={() => bridge.open_mic_privacy_settings().catch(ignore)}>
                Buka pengaturan privasi
              </Button>
            }
          />
        </div>
      )}
      <Group judul="Perangkat audio" teks="talvoro merekam suara Anda dan suara peserta di dua kanal terpisah.">
        <Row
          judul="Mikrofon"
          teks={
            <span className="level-baris">
              <TickMeter ukuran="mini" ticks={16} label="Level mikrofon" warna="var(--s1)" value={levels.anda} disabled={blocked} />
              <span data-testid="level-mik-teks">{blocked ? 'Diblokir Windows' : levels.anda > 0.12 ? 'Terdengar jelas' : 'Bicara untuk menguji'}</span>
            </span>
          }
        >
          <select aria-label="Pilih mikrofon" value={shownMic} disabled={blocked} onChange={(e) => setSetting('mik_id', e.target.value)}>
            {mics.map((m) => (
              <option key={m.id} value={m.id}>
                {m.nama}
              </option>
            ))}
          </select>
        </Row>
        <Row
          judul={noPerApp ? 'Suara PC' : 'Suara peserta'}
          teks={
            noPerApp
              ? 'Audio peserta = semua suara PC (mode bawaan Windows 10 ini).'
              : 'Tangkap audio hanya dari aplikasi rapat, atau semua suara komputer.'
          }
        >
          <select
            aria-label="Sumber suara peserta"
            data-testid="select-peserta"
            value={noPerApp ? 'suara_pc' : settings.sumber_peserta}
            disabled={noPerApp}
            onChange={(e) => setSetting('sumber_peserta', e.target.value as 'aplikasi_rapat' | 'suara_pc')}
          >
            <option value="aplikasi_rapat">Dari aplikasi rapat</option>
            <option value="suara_pc">Semua suara PC</option>
          </select>
        </Row>
        <Row
          judul="Uji suara keluar"
          teks={
            <span className="level-baris">
              <TickMeter ukuran="mini" ticks={16} label="Level nada uji" warna="var(--tinta-2)" value={levels.peserta} />
              <span>{levels.peserta > 0.1 || tonePlayed ? 'Nada uji terdengar' : 'Putar nada singkat untuk menguji kanal peserta'}</span>
            </span>
          }
        >
          <Button
            ikon="volume"
            data-testid="atur-nada-uji"
            disabled={running || !known}
            alasan="Tidak bisa diuji saat merekam"
            onClick={() => {
              setTonePlayed(true);
              bridge.audio_play_test_tone().catch(ignore);
            }}
          >
            Putar nada uji
          </Button>
        </Row>
      </Group>
      <Group judul="Saran perangkat">
        <Row
          judul="Gunakan headset saat rapat"
          teks="Tanpa headset, suara peserta dari speaker laptop dapat ikut masuk ke mikrofon Anda dan menimbulkan gema."
        />
      </Group>
    </>
  );
}

export const APPS: [string, string, string | null, string][] = [
  ['zoom', 'Zoom', null, 'video'],
  ['teams', 'Microsoft Teams', null, 'users'],
  ['chrome', 'Google Chrome', 'Google Meet, Teams web, Zoom web', 'globe'],
  ['edge', 'Microsoft Edge', 'Google Meet, Teams web, Zoom web', 'globe'],
  ['firefox', 'Mozilla Firefox', 'Google Meet, Teams web, Zoom web', 'globe'],
  ['webex', 'Webex', null, 'video'],
  ['slack', 'Slack', 'Huddle', 'chat'],
];

// Whether detection is paused now; renders again when the pause runs out.
export function useDetectionPaused(untilMs: number | null): boolean {
  return detectionPaused(untilMs, useNowUntil(untilMs));
}

function DetectionSection() {
  const { pengaturan } = useApp();
  const s = withDefaults(pengaturan);
  const paused = useDetectionPaused(s.deteksi_jeda_sampai_ms);
  return (
    <>
      <Group
        judul="Deteksi rapat"
        teks="talvoro melihat aplikasi mana yang sedang memakai mikrofon, lalu menawarkan untuk mencatat. Isi layar tidak dibaca."
      >
        <Row
          judul="Jeda deteksi"
          teks={paused ? 'Deteksi sedang dijeda. Pil tidak muncul sampai dilanjutkan.' : 'Pil tidak muncul selama dijeda (1 jam).'}
        >
          <Switch checked={paused} label="Jeda deteksi" onChange={(v) => bridge.detector_pause(v ? 60 : null).catch(ignore)} />
        </Row>
        <Row judul="Perilaku bawaan" teks="Dipakai untuk aplikasi rapat yang belum diatur khusus.">
          <RuleSegment label="Perilaku deteksi bawaan" value={s.deteksi_bawaan} onChange={(r) => setSetting('deteksi_bawaan', r)} />
        </Row>
      </Group>
      <Group judul="Aturan per aplikasi" teks="Mulai otomatis selalu menampilkan hitung mundur 3 detik dengan tombol Batal.">
        {APPS.map(([id, name, sub, icon]) => (
          <div key={id} className="atur-baris" data-testid={`aturan-${id}`}>
            <Icon name={icon} size={18} />
            <div className="atur-baris-teks">
              <b>{name}</b>
              {sub && <p>{sub}</p>}
            </div>
            <RuleSegment
              label={`Aturan deteksi ${name}`}
              value={s.deteksi_per_aplikasi[id] ?? s.deteksi_bawaan}
              onChange={(rule) => bridge.detector_rule_set(id, rule).catch(ignore)}
            />
          </div>
        ))}
      </Group>
    </>
  );
}
