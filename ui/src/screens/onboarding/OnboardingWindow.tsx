import type { ReactNode } from 'react';
import { SignInPanel } from '../../components/SignInPanel';
import { useEffect, useRef, useState } from 'react';
import { bridge } from '../../bridge/bridge';
import { Banner, Button, LogoMark, Switch, TickMeter, TitleBar } from '../../components/basics';
import { useViewFocus } from '../../components/hooks';
import { Icon } from '../../components/Icon';
import { useApp } from '../../context';
import { useRoute } from '../../lib/router';
import { listenUntil } from '../../lib/useEvent';
import { type AudioLevels, QUIET, useDocumentHidden } from '../live/hooks';
import './onboarding.css';

const ignore = () => {};

export const ONBOARDING_APPS = [
  { id: 'zoom', nama: 'Zoom' },
  { id: 'teams', nama: 'Microsoft Teams' },
  { id: 'chrome', nama: 'Google Meet di Chrome' },
  { id: 'webex', nama: 'Webex' },
] as const;

const STEPS = [
  { judul: 'Masuk', sub: 'Akun talvoro' },
  { judul: 'Mikrofon', sub: 'Uji dua sumber suara' },
  { judul: 'Deteksi rapat', sub: 'Kapan talvoro bertanya' },
];

export function previewStep(state: string | null): number | null {
  switch (state) {
    case 'langkah-2':
    case 'izin-ditolak':
    case 'win10':
      return 2;
    case 'langkah-3':
      return 3;
    case 'sukses':
      return 4;
    default:
      return null;
  }
}

export type RuleChoice = 'tanya' | 'otomatis_pilihan' | 'jangan';

// What "Selesai" sends, in order: the default rule with the autostart switch,
// then, for automatic start of chosen apps, one rule per app of the list.
export function rulesPlan(choice: RuleChoice, selected: Record<string, boolean>, autostart: boolean) {
  const settings = { deteksi_bawaan: choice === 'jangan' ? 'abaikan' : 'tanya', autostart };
  const rules = choice === 'otomatis_pilihan' ? ONBOARDING_APPS.map((a) => ({ appid: a.id, rule: selected[a.id] ? 'otomatis' : 'tanya' })) : [];
  return { settings, rules };
}

interface Devices {
  mics: { id: string; nama: string; bawaan?: boolean }[];
  izin: string;
  process_loopback_supported: boolean;
}

function AudioCheckStep({ preview, onBack, onNext }: { preview: string | null; onBack: () => void; onNext: () => void }) {
  const { pengaturan } = useApp();
  const [devices, setDevices] = useState<Devices | null>(null);
  const [chosen, setChosen] = useState<string>(() => pengaturan?.mik_id ?? '');
  const [levels, setLevels] = useState<AudioLevels>(() => ({
    ...QUIET,
    mik_izin: preview === 'izin-ditolak' ? 'ditolak' : 'diizinkan',
    peserta_sumber: preview === 'win10' ? 'suara_pc' : 'aplikasi',
  }));
  const [tone, setTone] = useState(false);
  const hidden = useDocumentHidden();
  const step = useViewFocus();

  const askDevices = () => {
    bridge.audio_devices().then((answer) => {
      const d = answer as Devices | null;
      if (!d || !Array.isArray(d.mics)) return;
      setDevices(d);
      // A saved microphone that is gone counts as none: the select would show
      // the first entry while the test ran on another one.
      setChosen((c) => (c && d.mics.some((m) => m.id === c) ? c : d.mics[0]?.id || ''));
      setLevels((l) => ({ ...l, mik_izin: d.izin, peserta_sumber: d.process_loopback_supported ? 'aplikasi' : 'suara_pc' }));
    }, ignore);
  };

  useEffect(() => {
    askDevices();
    const offs = [
      listenUntil<AudioLevels>('audio:level', (p) => {
        if (p && typeof p === 'object') setLevels(p);
      }),
      listenUntil<{ status?: string }>('mic:permission', (p) => {
        if (typeof p?.status !== 'string') return;
        const status = p.status;
        setDevices((d) => (d ? { ...d, izin: status } : d));
        setLevels((l) => ({ ...l, mik_izin: status }));
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // The test runs while this step is shown, on the chosen microphone. Closing
  // the window only hides it, and the microphone must not stay open behind it.
  useEffect(() => {
    if (hidden) return;
    bridge.audio_test_start(chosen || null).catch(ignore);
    return () => {
      bridge.audio_test_stop().catch(ignore);
    };
  }, [chosen, hidden]);

  const denied = devices?.izin === 'ditolak' || levels.mik_izin === 'ditolak';
  const pcSound = preview === 'win10' || (devices ? !devices.process_loopback_supported : levels.peserta_sumber === 'suara_pc');

  // Keyed apart, the two views replace each other: the focus inside the one
  // that goes moves to the heading of the one that comes.
  if (denied)
    return (
      <div key="ditolak" ref={step.root} className="ob-langkah">
        <h1 ref={step.heading} tabIndex={-1}>
          Mikrofon diblokir Windows
        </h1>
        <p className="ob-lead">
          talvoro tidak bisa memakai mikrofon. Aktifkan akses mikrofon untuk aplikasi desktop di Pengaturan Windows agar rapat bisa dicatat.
        </p>
        <Banner
          jenis="bad"
          judul="Akses mikrofon nonaktif di Windows"
          teks="Buka Pengaturan Windows, Privasi & keamanan, Mikrofon, lalu aktifkan “Izinkan aplikasi desktop mengakses mikrofon”."
        />
        <div className="ob-aksi">
          <button type="button" className="tautan" onClick={onNext}>
            Lewati, atur nanti
          </button>
          <span className="ob-spasi" />
          <Button kecil onClick={askDevices}>
            Coba lagi
          </Button>
          <Button kecil varian="utama" onClick={() => bridge.open_mic_privacy_settings().catch(ignore)}>
            Buka pengaturan privasi
          </Button>
        </div>
      </div>
    );

  const mics = devices?.mics.length ? devices.mics : [{ id: 'default', nama: 'Mikrofon bawaan' }];
  return (
    <div key="normal" ref={step.root} className="ob-langkah">
      <h1 ref={step.heading} tabIndex={-1}>
        Periksa suara Anda
      </h1>
      <p className="ob-lead">
        {pcSound
          ? 'talvoro mencatat dua sumber: suara Anda dari mikrofon dan suara komputer (Suara PC). Bicara sebentar untuk menguji.'
          : 'talvoro mencatat dua sumber: suara Anda dari mikrofon dan suara peserta dari aplikasi rapat. Bicara sebentar untuk menguji.'}
      </p>
      <p className="ob-ok">
        <Icon name="check" size={14} /> Akses mikrofon untuk aplikasi desktop aktif di Windows.
      </p>
      <div className="ob-sumber">
        <div className="ob-sumber-kepala">
          <span className="dot" style={{ background: 'var(--s1)' }} />
          <b>Suara Anda</b>
          <select
            aria-label="Pilih mikrofon"
            value={chosen || mics[0].id}
            onChange={(e) => {
              const id = e.target.value;
              setChosen(id);
              bridge.settings_update({ mik_id: id }).catch(ignore);
            }}
          >
            {mics.map((m) => (
              <option key={m.id} value={m.id}>
                {m.nama}
              </option>
            ))}
          </select>
        </div>
        <TickMeter value={levels.anda} ticks={32} label="Level mikrofon Anda" warna="var(--s1)" />
        <p className="kecil">{levels.anda > 0.12 ? 'Terdengar jelas' : 'Bicara untuk menguji'}</p>
      </div>
      <div className="ob-sumber">
        <div className="ob-sumber-kepala">
          <span className="dot" style={{ background: 'var(--tinta-2)' }} />
          <b>{pcSound ? 'Suara PC' : 'Suara rapat'}</b>
          <Button
            kecil
            onClick={() => {
              setTone(true);
              bridge.audio_play_test_tone().catch(ignore);
            }}
          >
            Putar nada uji
          </Button>
        </div>
        <TickMeter value={levels.peserta} ticks={32} label={pcSound ? 'Level Suara PC' : 'Level suara rapat'} warna="var(--tinta-2)" />
        <p className="kecil">{levels.peserta > 0.1 || tone ? 'Nada uji terdengar' : 'Tekan Putar nada uji'}</p>
      </div>
      {pcSound && (
        <Banner
          jenis="info"
          judul="Audio peserta = semua suara PC"
          teks="Di Windows 10 ini, audio peserta diambil dari semua suara komputer. Tutup notifikasi atau musik saat rapat."
        />
      )}
      <p className="ob-tip">
        <Icon name="mic" size={14} /> Pakai headset bila bisa. Tanpa headset, suara peserta dari speaker bisa ikut tertangkap mikrofon.
      </p>
      <div className="ob-aksi">
        <button type="button" className="tautan" onClick={() => bridge.open_mic_privacy_settings().catch(ignore)}>
          Mikrofon tidak terdengar?
        </button>
        <span className="ob-spasi" />
        <Button onClick={onBack}>Kembali</Button>
        <Button varian="utama" onClick={onNext}>
          Lanjut
        </Button>
      </div>
    </div>
  );
}

const CHOICES: { id: RuleChoice; judul: string; ket: string }[] = [
  { id: 'tanya', judul: 'Tanya setiap rapat (disarankan)', ket: 'Munculkan pil tawaran singkat saat Zoom, Teams, atau Meet memakai mikrofon.' },
  { id: 'otomatis_pilihan', judul: 'Mulai otomatis untuk aplikasi pilihan', ket: 'Mulai setelah hitung mundur 3 detik dengan tombol Batal.' },
  { id: 'jangan', judul: 'Jangan deteksi rapat', ket: 'Anda tetap bisa mulai mencatat kapan saja dari tray atau Ctrl+Alt+N.' },
];

function DetectionRulesStep({ onBack, onDone }: { onBack: () => void; onDone: () => void }) {
  const { pengaturan } = useApp();
  const [choice, setChoice] = useState<RuleChoice>('tanya');
  const [selected, setSelected] = useState<Record<string, boolean>>({ zoom: true, teams: true, chrome: false, webex: false });
  const [autostart, setAutostart] = useState(() => pengaturan?.autostart ?? true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const step = useViewFocus();
  // "Kembali" may leave the step while its save still runs: the save then
  // moves nowhere, and the user comes back to "Selesai" again.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const finish = async () => {
    setError(null);
    setSaving(true);
    const plan = rulesPlan(choice, selected, autostart);
    try {
      await bridge.settings_update(plan.settings);
      for (const r of plan.rules) await bridge.detector_rule_set(r.appid, r.rule);
      if (shown.current) onDone();
    } catch {
      setError('Pengaturan gagal disimpan. Coba lagi.');
    } finally {
      setSaving(false);
    }
  };

  return (
    <div ref={step.root} className="ob-langkah">
      <h1 ref={step.heading} tabIndex={-1}>
        Saat rapat dimulai
      </h1>
      <p className="ob-lead">talvoro memeriksa apakah aplikasi rapat sedang memakai mikrofon. Tidak ada yang direkam sebelum Anda setuju.</p>
      <div className="ob-pilihan" role="radiogroup" aria-label="Perilaku deteksi rapat">
        {CHOICES.map((c) => (
          <div key={c.id} className={`ob-opsi${choice === c.id ? ' dipilih' : ''}`}>
            <label>
              <input type="radio" name="perilaku-deteksi" checked={choice === c.id} onChange={() => setChoice(c.id)} />
              <span>
                <b>{c.judul}</b>
                <span className="kecil">{c.ket}</span>
              </span>
            </label>
            {c.id === 'otomatis_pilihan' && choice === 'otomatis_pilihan' && (
              <div className="ob-aplikasi">
                {ONBOARDING_APPS.map((a) => (
                  <label key={a.id}>
                    <input type="checkbox" checked={!!selected[a.id]} onChange={(e) => setSelected((s) => ({ ...s, [a.id]: e.target.checked }))} />
                    {a.nama}
                  </label>
                ))}
              </div>
            )}
          </div>
        ))}
      </div>
      <div className="ob-autostart">
        <span>
          <b>Jalankan saat Windows menyala</b>
          <span className="kecil">talvoro menunggu ringan di tray agar rapat langsung terdeteksi.</span>
        </span>
        <Switch checked={autostart} label="Jalankan saat Windows menyala" onChange={setAutostart} />
      </div>
      {error && (
        <p className="ob-galat" role="alert">
          <Icon name="alert" size={14} /> {error}
        </p>
      )}
      <div className="ob-aksi">
        <span className="ob-spasi" />
        <Button onClick={onBack}>Kembali</Button>
        <Button varian="utama" memuat={saving} onClick={finish}>
          Selesai
        </Button>
      </div>
    </div>
  );
}

function SetupDone() {
  const step = useViewFocus();
  return (
    <div ref={step.root} className="ob-langkah ob-selesai">
      <span className="ob-centang">
        <Icon name="check" size={20} />
      </span>
      <h1 ref={step.heading} tabIndex={-1}>
        Siap. talvoro menunggu di tray
      </h1>
      <p className="ob-lead">
        Saat Anda membuka Zoom, Teams, atau Google Meet, pil tawaran muncul di pojok kanan bawah. Anda juga bisa menekan <span className="kbd">Ctrl+Alt+N</span>{' '}
        kapan saja untuk mulai atau berhenti mencatat.
      </p>
      <div className="ob-aksi">
        <Button varian="utama" onClick={() => bridge.onboarding_done().catch(ignore)}>
          Tutup
        </Button>
      </div>
    </div>
  );
}

// The first-run window: sign in, check the two audio sources, choose how
// detected meetings are handled. `signIn` is the browser sign-in panel.
export function Onboarding({ signIn }: { signIn: ReactNode }) {
  const { auth, pengaturan } = useApp();
  const route = useRoute();
  const preview = route.query.get('state');
  const [step, setStep] = useState<number>(() => previewStep(preview) ?? (auth?.status === 'signed_in' ? 2 : 1));
  const signedIn = auth?.status === 'signed_in';
  const done = pengaturan?.onboarding_selesai === true;

  useEffect(() => {
    if (!signedIn || step !== 1) return;
    if (done) bridge.onboarding_done().catch(ignore);
    else setStep(2);
  }, [signedIn, step, done]);

  // The window outlives a session (closing only hides it, a sign-out shows it
  // again): once the session has ended the later steps are no one's, and the
  // user has to sign in first.
  const ended = auth?.status === 'signed_out' || auth?.status === 'expired';
  const isPreview = previewStep(preview) !== null;
  useEffect(() => {
    if (ended && !isPreview && step > 1) setStep(1);
  }, [ended, isPreview, step]);

  let content: ReactNode = null;
  if (auth !== null || previewStep(preview) !== null) {
    if (step === 1) content = signIn;
    else if (step === 2) content = <AudioCheckStep preview={preview} onBack={() => setStep(1)} onNext={() => setStep(3)} />;
    else if (step === 3) content = <DetectionRulesStep onBack={() => setStep(2)} onDone={() => setStep(4)} />;
    else content = <SetupDone />;
  }

  return (
    <div className="jendela ob" data-testid="jendela-onboarding">
      <TitleBar kecil maksimal={false} judul="Siapkan talvoro" />
      <div className="ob-badan">
        <nav className="ob-rel">
          <span className="ob-merek">
            <LogoMark size={20} />
            <b>talvoro</b>
          </span>
          <ol aria-label="Langkah penyiapan">
            {STEPS.map((s, i) => {
              const n = i + 1;
              const state = n < step ? 'selesai' : n === step ? 'kini' : 'nanti';
              return (
                <li key={n} className={`ob-rel-${state}`} aria-current={state === 'kini' ? 'step' : undefined}>
                  <span className="ob-nomor">{state === 'selesai' ? <Icon name="check" size={12} /> : n}</span>
                  <span>
                    <b>{s.judul}</b>
                    <span className="kecil">{s.sub}</span>
                  </span>
                </li>
              );
            })}
          </ol>
          <p className="kecil">{step === 4 ? 'Penyiapan selesai' : `Langkah ${step} dari 3`}</p>
        </nav>
        <main className="ob-isi" aria-live="polite">
          {content}
        </main>
      </div>
    </div>
  );
}

export function OnboardingWindow() {
  return <Onboarding signIn={<SignInPanel utama />} />;
}
