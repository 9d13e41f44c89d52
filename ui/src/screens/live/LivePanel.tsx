import type React from 'react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bridge } from '../../bridge/bridge';
import { SHELL_START_DRAGGING } from '../../bridge/grants';
import { transport } from '../../bridge/transport';
import { Button, LogoMark, TickMeter } from '../../components/basics';
import { LiveSwitch } from '../../components/domain';
import { useWindowFocus } from '../../components/hooks';
import { Icon } from '../../components/Icon';
import { useApp } from '../../context';
import { clockTime, hoursOrMinutes, liveIsOn, multiplierText, platformInfo } from '../../lib/format';
import { useRoute } from '../../lib/router';
import { useEvent } from '../../lib/useEvent';
import { type AudioLevels, useAudioLevels, useDisplayedDuration, useDocumentHidden, useMediaQuery } from './hooks';
import {
  PARTICIPANT_NOTICE,
  type PanelLiveState,
  type PanelMode,
  affordableLiveMinutes,
  durationName,
  finishDurationText,
  highlightTag,
  initialMode,
  modeAfterResize,
  quotaStripText,
  reconnectText,
  segmentTime,
  stateMultiplier,
} from './model';
import { type Presentation, type TranscriptHandle, TranscriptView } from './TranscriptView';
import { usePanelData } from './usePanelData';
import './panel.css';

const ignore = () => {};

function dragStart(e: React.MouseEvent) {
  const t = e.target as HTMLElement;
  if (e.button !== 0 || e.detail !== 1 || t.closest('button')) return;
  transport().shell?.(SHELL_START_DRAGGING).catch(ignore);
}

// The flags every part of the panel decides by.
export interface PanelFlags {
  status: string;
  paused: boolean;
  finished: boolean;
  quotaExhausted: boolean;
  liveOn: boolean;
  unavailable: boolean;
  noLivePlan: boolean;
  reconnecting: boolean;
  offlineLocal: boolean;
  quotaWarning: boolean;
  liveExhausted: boolean;
  exhaustedToZero: boolean;
  liveQuotaWarning: boolean;
  offerLive: boolean;
  showSwitch: boolean;
}

export function panelFlags(
  live: PanelLiveState | null,
  o: { recordingPaused: boolean; online: boolean; segments: number; upsellHidden: boolean; previewStatus?: string },
): PanelFlags {
  const status = live?.status ?? o.previewStatus ?? 'off';
  const finished = status === 'finished';
  const quotaExhausted = status === 'quota_exhausted';
  const unavailable = status === 'unavailable';
  const noLivePlan =
    status === 'tanpa_live' || (!unavailable && live?.live_available === false && live?.live_unavailable_reason === 'plan_required');
  const liveOn = liveIsOn(live);
  const liveExhausted = status === 'live_exhausted';
  const offerLive = !!live && !liveOn && (status === 'off' || liveExhausted) && o.segments === 0;
  return {
    status,
    paused: o.recordingPaused || live?.paused === true,
    finished,
    quotaExhausted,
    liveOn,
    unavailable,
    noLivePlan,
    reconnecting: status === 'reconnecting',
    offlineLocal: !o.online || status === 'offline_local',
    quotaWarning: !!live?.quota_warning && !quotaExhausted && !finished,
    liveExhausted,
    exhaustedToZero: liveExhausted && live?.remaining_seconds === 0,
    // The finish leaves the last live-budget warning in the state; it is no news once the recording is over.
    liveQuotaWarning: !!live?.live_quota_warning && !quotaExhausted && !finished,
    offerLive,
    showSwitch:
      !!live &&
      !finished &&
      !quotaExhausted &&
      !offerLive &&
      !unavailable &&
      status !== 'offline_local' &&
      status !== 'idle' &&
      (!noLivePlan || o.upsellHidden),
  };
}

function useCopied(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef(0);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    bridge.clipboard_write(PARTICIPANT_NOTICE).then(() => {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setCopied(false), 1500);
    }, ignore);
  };
  return [copied, copy];
}

function Strip({ ikon, nada, children, label }: { ikon: string; nada?: 'warn' | 'bad' | 'info'; children: React.ReactNode; label?: string }) {
  return (
    <div className={`pn-strip${nada ? ` pn-${nada}` : ''}`} role={nada === 'bad' ? 'alert' : 'status'} aria-label={label}>
      <Icon name={ikon} size={14} />
      {children}
    </div>
  );
}

function Meters({ levels, micDenied, paused, pcSound, broadcast }: { levels: AudioLevels; micDenied: boolean; paused: boolean; pcSound: boolean; broadcast: boolean }) {
  const otherName = pcSound ? 'Suara PC' : 'Peserta';
  const otherLabel = pcSound ? 'Level Suara PC' : 'Level peserta';
  const micOff = micDenied || paused;
  if (broadcast) {
    return (
      <div className="pn-pita">
        <div className="pn-pita-baris">
          <span>Anda</span>
          <TickMeter value={micOff ? 0 : levels.anda} ticks={20} label="Level mikrofon Anda" warna="var(--s1)" disabled={micOff} />
        </div>
        <div className="pn-pita-baris">
          <Icon name={pcSound ? 'monitor' : 'users'} size={14} />
          <span>{otherName}</span>
          <TickMeter value={paused ? 0 : levels.peserta} ticks={20} label={otherLabel} warna="var(--tinta-2)" disabled={paused} />
        </div>
      </div>
    );
  }
  return (
    <div className="pn-kanal">
      <span className="pn-kanal-nama">
        <span className="dot" style={{ background: micDenied ? 'var(--bad-teks)' : 'var(--s1)' }} />
        Anda
      </span>
      <TickMeter value={micOff ? 0 : levels.anda} ticks={14} ukuran="mini" label="Level mikrofon Anda" disabled={micOff} />
      <span className="pn-kanal-nama">
        <span className="dot" style={{ background: 'var(--tinta-2)' }} />
        {otherName}
      </span>
      <TickMeter value={paused ? 0 : levels.peserta} ticks={14} ukuran="mini" label={otherLabel} warna="var(--tinta-2)" disabled={paused} />
    </div>
  );
}

// The live panel: the running recording's status, its live transcript with
// moments and highlight candidates, the live notices, and its controls.
export function LivePanel() {
  const { tema, online, recording, pengaturan } = useApp();
  const route = useRoute();
  const preview = route.query.get('state');
  const focused = useWindowFocus();
  const hidden = useDocumentHidden();
  const reducedMotion = useMediaQuery('(prefers-reduced-motion: reduce)');
  const presentation: Presentation = tema === 'gelap' ? 'siaran' : 'lembar';
  const broadcast = presentation === 'siaran';
  const { data, answer, set, setStop } = usePanelData(preview !== 'gulir');
  const { live, segments, moments } = data;
  const levels = useAudioLevels(reducedMotion);
  const transcript = useRef<TranscriptHandle>(null);

  const [mode, setMode] = useState<PanelMode>(() => (preview === 'lebar' ? 'lebar' : initialMode(window.innerWidth)));
  const [pinned, setPinned] = useState(true);
  const [izin, setIzin] = useState(preview === 'izin-ditolak' ? 'ditolak' : 'diizinkan');
  const [busy, setBusy] = useState(false);
  const [quotaToggle, setQuotaToggle] = useState(false);
  const [marked, setMarked] = useState(false);
  const [copied, copy] = useCopied();
  const markTimer = useRef(0);

  useEffect(() => {
    const onResize = () => setMode((m) => modeAfterResize(m, window.innerWidth));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useEffect(() => {
    bridge.detector_state().then((s) => {
      const v = (s as { izin?: unknown } | null)?.izin;
      if (typeof v === 'string') setIzin(v);
    }, ignore);
    return () => clearTimeout(markTimer.current);
  }, []);
  useEvent<{ status?: string }>('mic:permission', (p) => {
    if (typeof p?.status === 'string') setIzin(p.status);
  });

  const recordingPaused = recording?.status === 'paused';
  const f = panelFlags(live, {
    recordingPaused,
    online,
    segments: segments.length,
    upsellHidden: data.upsellHidden,
    previewStatus: preview === 'menyambung' ? 'connecting' : undefined,
  });
  const micDenied = izin === 'ditolak';
  const pcSound = preview === 'win10' || (recording?.peserta_sumber ?? levels.peserta_sumber) === 'suara_pc';
  const multiplier = stateMultiplier(live);

  // The meeting shown stays after the recording ends. A page loaded again
  // after the end never saw it, and names no meeting rather than a running one.
  const [meeting, setMeeting] = useState<{ title: string; platform: string | null } | null>(null);
  useEffect(() => {
    if (recording && recording.status !== 'idle')
      setMeeting({ title: recording.judul?.trim() || 'Rapat tanpa judul', platform: recording.platform ?? null });
  }, [recording]);

  const recordingActive = !!recording && recording.status !== 'idle';
  const finishSeconds = typeof live?.finish_durasi_detik === 'number' && live.finish_durasi_detik > 0 ? live.finish_durasi_detik : null;
  // The finish length arrives just before the recording state turns idle;
  // the recording state's own length is then the one it had at its last
  // change (the start, a pause), so the finish of the same recording wins.
  const finishedHere = finishSeconds !== null && !!recording && live?.recording_id === recording.id;
  const base = recordingActive && !finishedHere ? recording!.durasi_detik : finishSeconds;
  const baseKey = useMemo(() => ({}), [recording, finishSeconds]);
  const running = !f.paused && !f.finished && !f.quotaExhausted;
  const duration = useDisplayedDuration(base, baseKey, running, hidden, data.epoch);

  // Handlers read the newest flags, also from the key listener.
  const flagsRef = useRef(f);
  flagsRef.current = f;
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const onlineRef = useRef(online);
  onlineRef.current = online;

  const mark = useCallback(() => {
    const g = flagsRef.current;
    if (g.finished || g.quotaExhausted) return;
    bridge.live_mark_moment(null).then(() => {
      setMarked(true);
      clearTimeout(markTimer.current);
      markTimer.current = window.setTimeout(() => setMarked(false), 1600);
    }, ignore);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'm') {
        e.preventDefault();
        mark();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [mark]);

  const turnLiveOn = () => {
    if (busyRef.current || !onlineRef.current) return;
    setBusy(true);
    busyRef.current = true;
    const askedFor = data.recordingId;
    bridge
      .live_set(true)
      .then((s) => {
        if (s && typeof s === 'object') answer(s as PanelLiveState, askedFor);
      }, ignore)
      .finally(() => {
        busyRef.current = false;
        setBusy(false);
      });
  };
  const pauseResume = () => (f.paused ? bridge.recording_resume() : bridge.recording_pause()).catch(ignore);
  const stop = () => {
    setStop(null);
    bridge.recording_stop().catch(ignore);
  };
  const continueMeeting = () => {
    const kunci = data.stop?.kunci ?? null;
    setStop(null);
    bridge.detector_dismiss(kunci).catch(ignore);
  };
  const toggleMode = () => {
    const next = mode === 'lebar' ? 'ringkas' : 'lebar';
    setMode(next);
    bridge.panel_set_mode(next).catch(ignore);
  };
  const togglePin = () => {
    const next = !pinned;
    setPinned(next);
    bridge.panel_set_always_on_top(next).catch(ignore);
  };
  const plans = () => bridge.open_web({ kind: 'langganan' }).catch(ignore);
  const focusSegment = (id: string) => {
    set({ focusedId: id });
    transcript.current?.scrollToSegment(id);
  };
  const onAtBottom = useCallback((v: boolean) => set({ atBottom: v }), [set]);

  const showNotice =
    (preview === 'pengingat-peserta' ||
      (!data.noticeDismissed && (live?.show_participant_notice === true || pengaturan?.ingatkan_peserta !== false))) &&
    !f.finished &&
    !f.quotaExhausted;
  const showBrowser = (preview === 'peramban' || (!data.browserDismissed && live?.is_browser_source === true)) && !f.finished;
  const wide = mode === 'lebar';
  const ended = f.finished || f.quotaExhausted;

  const strips: React.ReactNode[] = [];
  if (f.showSwitch && live)
    strips.push(
      <div className="pn-strip pn-saklar" key="saklar">
        <LiveSwitch live={live} durasiDetik={duration} />
      </div>,
    );
  if (showNotice)
    strips.push(
      <div className="pn-strip pn-info" role="region" aria-label="Pengingat peserta rapat" key="peserta">
        <Icon name="info" size={14} />
        <span className="pn-strip-teks">Beri tahu peserta rapat</span>
        <Button kecil ikon={copied ? 'check' : 'copy'} onClick={copy}>
          {copied ? 'Tersalin' : 'Salin pemberitahuan'}
        </Button>
        <button type="button" className="pn-tutup" aria-label="Tutup pengingat peserta" onClick={() => set({ noticeDismissed: true })}>
          <Icon name="x" size={14} />
        </button>
      </div>,
    );
  if (f.reconnecting && live)
    strips.push(
      <Strip ikon="wifiOff" nada="warn" key="sambung">
        <span className="pn-strip-teks">{reconnectText(live)}</span>
      </Strip>,
    );
  if (f.unavailable && segments.length > 0 && !ended)
    strips.push(
      <Strip ikon="wifiOff" nada="warn" key="tidak-tersedia">
        <span className="pn-strip-teks">
          Transkrip live tidak tersedia. {live?.error_message || 'Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.'}
        </span>
        <button type="button" className="tautan" disabled={!online || busy} onClick={turnLiveOn}>
          {busy ? 'Menyambungkan…' : 'Coba lagi'}
        </button>
      </Strip>,
    );
  if (f.offlineLocal && !f.finished)
    strips.push(
      <Strip ikon={online ? 'info' : 'wifiOff'} key="offline">
        <span className="pn-strip-teks">{live?.error_message || 'Sedang offline. Rekaman disimpan di komputer ini.'}</span>
        {online && f.status === 'offline_local' && (
          <button type="button" className="tautan" disabled={busy} onClick={turnLiveOn}>
            {busy ? 'Menyambungkan…' : 'Coba lagi'}
          </button>
        )}
      </Strip>,
    );
  if (live && (f.liveExhausted || f.liveQuotaWarning || f.quotaWarning)) {
    const nyalakan = f.exhaustedToZero && quotaToggle;
    strips.push(
      <Strip ikon="gauge" nada="warn" key="kuota">
        <span className="pn-strip-teks">{quotaStripText(live)}</span>
        <button
          type="button"
          className="tautan"
          disabled={!online || busy}
          onClick={() => {
            setQuotaToggle((t) => !t);
            if (nyalakan) turnLiveOn();
            else plans();
          }}
        >
          {nyalakan ? 'Nyalakan live' : 'Tambah kuota'}
        </button>
      </Strip>,
    );
  }
  if (micDenied && !f.finished)
    strips.push(
      <Strip ikon="alert" nada="bad" key="mik">
        <span className="pn-strip-teks">Mik Anda terputus. Suara peserta tetap tercatat.</span>
        <button type="button" className="tautan" onClick={() => bridge.open_mic_privacy_settings().catch(ignore)}>
          Buka pengaturan privasi
        </button>
      </Strip>,
    );
  if (showBrowser)
    strips.push(
      <Strip ikon="globe" key="peramban">
        <span className="pn-strip-teks">Suara dari tab lain di peramban ini ikut tercatat.</span>
        <button type="button" className="pn-tutup" aria-label="Tutup catatan peramban" onClick={() => set({ browserDismissed: true })}>
          <Icon name="x" size={14} />
        </button>
      </Strip>,
    );
  if (data.stop && !f.finished)
    strips.push(
      <Strip ikon="info" key="berhenti">
        <span className="pn-strip-teks">Rapat sepertinya selesai.</span>
        <button type="button" className="tautan" onClick={stop}>
          Berhenti mencatat
        </button>
        <button type="button" className="tautan" onClick={continueMeeting}>
          Lanjutkan
        </button>
      </Strip>,
    );

  let main: React.ReactNode;
  if (f.finished) {
    const total = finishSeconds ?? duration;
    const count = typeof live?.finish_moments_count === 'number' ? live.finish_moments_count : moments.length;
    main = (
      <div className="pn-layar">
        <Icon name="check" size={20} />
        <h2>Notulen sedang disiapkan</h2>
        <p>Kami kabari saat siap. Anda bisa menutup panel ini.</p>
        <dl className="pn-ringkasan">
          <dt>Durasi total</dt>
          <dd className="num">{finishDurationText(total)}</dd>
          <dt>Momen ditandai</dt>
          <dd className="num">{count}</dd>
        </dl>
        <Button varian="utama" onClick={() => bridge.win_close().catch(ignore)}>
          Tutup
        </Button>
      </div>
    );
  } else if (f.quotaExhausted) {
    main = (
      <div className="pn-layar">
        <Icon name="gauge" size={20} />
        <h2>Kuota menit habis</h2>
        <p>Rekaman berhenti. Bagian sampai menit ini tetap diproses menjadi notulen.</p>
        <div className="pn-tombol">
          <Button varian="utama" disabled={!online} onClick={plans}>
            Lihat paket
          </Button>
          <Button onClick={() => bridge.win_close().catch(ignore)}>Selesai</Button>
        </div>
      </div>
    );
  } else if (f.noLivePlan) {
    main = data.upsellHidden ? (
      <div className="pn-layar">
        <Icon name="mic" size={20} />
        <h2>Rekaman berjalan</h2>
        <p>Notulen tetap dibuat setelah rapat selesai.</p>
      </div>
    ) : (
      <div className="pn-layar pn-upsell" role="region" aria-label="Informasi paket transkrip live">
        <h2>Transkrip live untuk Solo dan Tim</h2>
        <p>Rekaman Anda sedang berjalan. Notulen tetap dibuat setelah rapat selesai.</p>
        <div className="pn-tombol">
          <Button varian="utama" kecil disabled={!online} alasan="Butuh koneksi internet" onClick={plans}>
            Naik ke Solo
          </Button>
          <Button varian="teks" kecil onClick={() => set({ upsellHidden: true })}>
            Sembunyikan info
          </Button>
        </div>
      </div>
    );
  } else if (f.offerLive && live) {
    const t = affordableLiveMinutes(live);
    main = (
      <div className="pn-layar">
        <h2>{f.paused ? 'Rekaman dijeda' : 'Rekaman berjalan'}</h2>
        <p>Transkrip dan notulen siap setelah rapat selesai.</p>
        {!f.exhaustedToZero && (
          <>
            <Button memuat={busy} disabled={!online} alasan={!online ? 'Butuh koneksi internet' : undefined} onClick={turnLiveOn}>
              Nyalakan live
            </Button>
            <p className="pn-ket">
              Live memakai kuota {multiplierText(multiplier)}.{t >= 1 && ` Sisa kuota cukup untuk ${hoursOrMinutes(t)} live.`}
            </p>
          </>
        )}
      </div>
    );
  } else if (f.unavailable && segments.length === 0) {
    main = (
      <div className="pn-layar">
        <Icon name="wifiOff" size={20} />
        <h2>Transkrip live tidak tersedia</h2>
        <p>{live?.error_message || 'Rekaman tetap berjalan; notulen dibuat setelah rapat selesai.'}</p>
        <Button memuat={busy} disabled={!online} alasan={!online ? 'Butuh koneksi internet' : undefined} onClick={turnLiveOn}>
          {busy ? 'Menyambungkan…' : 'Coba lagi'}
        </Button>
      </div>
    );
  } else {
    main = (
      <>
        <TranscriptView
          key={`${data.recordingId ?? ''}:${data.epoch}`}
          ref={transcript}
          segments={segments}
          moments={moments}
          presentation={presentation}
          connecting={f.status === 'connecting'}
          liveActive={f.status === 'live'}
          reducedMotion={reducedMotion}
          focusedId={data.focusedId}
          onAtBottomChange={onAtBottom}
        />
        <button
          type="button"
          className={`pn-chip${!data.atBottom && segments.length > 0 ? ' tampak' : ''}`}
          data-testid="kembali-langsung"
          hidden={data.atBottom || segments.length === 0}
          onClick={() => transcript.current?.scrollToBottom()}
        >
          <Icon name="arrowDown" size={14} />
          Kembali ke langsung
        </button>
      </>
    );
  }

  const highlighted = segments.filter((s) => s.final && s.highlight);
  const p = platformInfo(meeting?.platform ?? null, 'record');
  const title = meeting?.title ?? (ended ? null : 'Rapat sedang berjalan');

  return (
    <div
      className={`jendela pn pn-${presentation} pn-${wide ? 'lebar' : 'ringkas'}${focused ? '' : ' tidak-aktif'}`}
      role="region"
      aria-label="talvoro, panel live"
      data-testid="jendela-panel"
    >
      <header className="tb kecil pn-tb" data-drag-region="" onMouseDown={dragStart}>
        <div className="tb-judul" data-drag-region="">
          <LogoMark size={16} />
          <b>talvoro</b>
          <span>Panel live</span>
        </div>
        <div className="pn-tb-tombol">
          {!ended && (
            <button
              type="button"
              className="tb-btn"
              aria-pressed={wide}
              aria-label={wide ? 'Beralih ke mode ringkas' : 'Beralih ke mode lebar dengan sorotan'}
              title={wide ? 'Ringkas' : 'Lebar (Sorotan)'}
              onClick={toggleMode}
            >
              <Icon name="columns" size={14} />
            </button>
          )}
          <button
            type="button"
            className="tb-btn"
            aria-pressed={pinned}
            aria-label={pinned ? 'Selalu di atas, aktif' : 'Selalu di atas, nonaktif'}
            title={pinned ? 'Selalu di atas (aktif)' : 'Selalu di atas'}
            onClick={togglePin}
          >
            <Icon name="pin" size={14} />
          </button>
          <button type="button" className="tb-btn" aria-label="Minimalkan" title="Minimalkan" onClick={() => bridge.win_minimize().catch(ignore)}>
            <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M0 5.5h10" stroke="currentColor" strokeWidth="1" /></svg>
          </button>
          <button
            type="button"
            className="tb-btn tb-tutup"
            aria-label="Sembunyikan panel. Rekaman tetap berjalan"
            title="Sembunyikan panel"
            onClick={() => bridge.win_close().catch(ignore)}
          >
            <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M0.5 0.5l9 9M9.5 0.5l-9 9" stroke="currentColor" strokeWidth="1" /></svg>
          </button>
        </div>
      </header>

      <PanelHeader f={f} duration={duration} broadcast={broadcast} pcSound={pcSound} title={title} platform={p} online={online} hidden={hidden}>
        {!broadcast && !ended && <Meters levels={levels} micDenied={micDenied} paused={f.paused} pcSound={pcSound} broadcast={false} />}
      </PanelHeader>

      {strips.length > 0 && <div className="pn-strips">{strips}</div>}

      <div className="pn-badan">
        <main className="pn-utama" aria-label="Transkrip langsung">
          {main}
        </main>
        {wide && !ended && (
          <aside className="pn-sorotan" aria-label="Sorotan dan momen ditandai">
            <h3>Sorotan</h3>
            <p className="pn-ket">Kandidat · diperbarui di notulen final</p>
            <section>
              <h4>
                <Icon name="flag" size={14} /> Momen ditandai <span className="num">{moments.length}</span>
              </h4>
              {moments.length === 0 ? (
                <p className="pn-ket">Tekan Ctrl+M atau Tandai untuk menandai momen penting.</p>
              ) : (
                <ul>
                  {moments.map((m) => (
                    <li key={m.id}>
                      <span className="num">{segmentTime(m.timestamp_s * 1000)}</span> {m.label}
                    </li>
                  ))}
                </ul>
              )}
            </section>
            <section>
              <h4>
                <Icon name="list" size={14} /> Kandidat keputusan &amp; aksi <span className="num">{highlighted.length}</span>
              </h4>
              {highlighted.length === 0 ? (
                <p className="pn-ket">Frasa keputusan atau tugas yang terdeteksi muncul di sini.</p>
              ) : (
                <ul>
                  {highlighted.map((s) => (
                    <li key={s.id}>
                      <button type="button" className="pn-kandidat" onClick={() => focusSegment(s.id)}>
                        <span className={`tag ${s.highlight!.kind === 'keputusan' ? 'tag-kep' : 'tag-aksi'}`}>{highlightTag(s.highlight!)}</span>
                        <span className="num">{segmentTime(s.t0)}</span>
                        <span>{s.highlight!.phrase}</span>
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          </aside>
        )}
      </div>

      <div className="sr" aria-live="polite">
        {marked ? 'Momen ditandai' : ''}
      </div>

      {!ended && (
        <footer className="pn-kaki" aria-label="Kendali rekaman">
          {broadcast ? (
            <>
              <Meters levels={levels} micDenied={micDenied} paused={f.paused} pcSound={pcSound} broadcast />
              <div className="pn-bulat">
                <button type="button" className="pn-bulat-btn" aria-pressed={f.paused} onClick={pauseResume}>
                  <Icon name={f.paused ? 'play' : 'pause'} size={18} />
                  <span>{f.paused ? 'Lanjut' : 'Jeda'}</span>
                </button>
                <button type="button" className="pn-bulat-btn pn-stop" onClick={stop}>
                  <Icon name="stop" size={18} />
                  <span>Berhenti</span>
                </button>
                <button type="button" className="pn-bulat-btn" title="Tandai momen (Ctrl+M)" onClick={mark}>
                  <Icon name="flag" size={18} />
                  <span>{marked ? 'Ditandai' : 'Tandai'}</span>
                </button>
              </div>
            </>
          ) : (
            <>
              <Button ikon="flag" title="Tandai momen (Ctrl+M)" onClick={mark}>
                {marked ? 'Ditandai' : 'Tandai'}
              </Button>
              <Button ikon={f.paused ? 'play' : 'pause'} aria-pressed={f.paused} onClick={pauseResume}>
                {f.paused ? 'Lanjut' : 'Jeda'}
              </Button>
              <span className="pn-spasi" />
              <Button varian="utama" ikon="stop" onClick={stop}>
                Berhenti
              </Button>
            </>
          )}
        </footer>
      )}
    </div>
  );
}

function PanelHeader({
  f,
  duration,
  broadcast,
  pcSound,
  title,
  platform,
  online,
  hidden,
  children,
}: {
  f: PanelFlags;
  duration: number;
  broadcast: boolean;
  pcSound: boolean;
  title: string | null;
  platform: { icon: string; label: string };
  online: boolean;
  hidden: boolean;
  children?: React.ReactNode;
}) {
  const label = f.finished ? 'Selesai' : f.quotaExhausted ? 'Kuota habis' : f.paused ? 'Dijeda' : f.status === 'connecting' ? 'Menyiapkan…' : 'Merekam';
  const dotTone = f.finished ? ' selesai' : f.quotaExhausted ? ' peringatan' : f.paused ? ' jeda' : '';
  const pulse = !f.paused && !f.finished && !f.quotaExhausted && !hidden;
  const s = f.status;
  let net: string | null;
  let tone: 'mati' | 'warn' | 'netral' | 'ok';
  if (!online || s === 'offline_local') [net, tone] = ['Offline · lokal', 'mati'];
  else if (s === 'reconnecting') [net, tone] = ['Menyambung ulang…', 'warn'];
  else if (s === 'unavailable') [net, tone] = ['Live nonaktif', 'mati'];
  else if (s === 'connecting') [net, tone] = ['Menyambungkan…', 'netral'];
  else if (s === 'tanpa_live' || s === 'off' || s === 'live_exhausted') [net, tone] = [f.paused ? null : 'Merekam lokal', 'netral'];
  else [net, tone] = ['Tersambung', 'ok'];
  const noNet = !online || s === 'offline_local' || s === 'unavailable' || s === 'reconnecting';
  const clock = clockTime(duration);
  const [hh, mm, ss] = clock.split(':');
  const source = pcSound ? 'Suara PC' : platform.label;
  return (
    <section className="pn-kepala" aria-label="Status rekaman">
      <div className="pn-status">
        <span className="pn-status-label">
          <span className={`pn-titik${dotTone}${pulse ? ' denyut' : ''}`} />
          {label}
        </span>
        {net !== null && (
          <span className={`pn-jaringan nada-${tone}`}>
            <Icon name={noNet ? 'wifiOff' : 'wifi'} size={12} />
            {net}
          </span>
        )}
      </div>
      <div className="pn-durasi num" role="timer" aria-label={durationName(duration)}>
        {broadcast ? (
          <>
            <span className="pn-durasi-besar">
              {hh}:{mm}
            </span>
            <span className="pn-durasi-kecil">{ss}</span>
          </>
        ) : (
          clock
        )}
      </div>
      <div className="pn-rapat">
        <Icon name={pcSound ? 'monitor' : platform.icon} size={14} />
        {broadcast ? (
          <>
            {title !== null && <b>{title}</b>}
            <span className="pn-ket">{source}</span>
          </>
        ) : (
          <span>{title !== null ? `${platform.label}, ${title}` : platform.label}</span>
        )}
      </div>
      {children}
    </section>
  );
}
