import type React from 'react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { bridge } from '../../bridge/bridge';
import { Button, LogoMark } from '../../components/basics';
import { useEscapeCloses } from '../../components/hooks';
import { Icon } from '../../components/Icon';
import { useApp } from '../../context';
import { quotaBlock } from '../../lib/format';
import { useRoute } from '../../lib/router';
import { useEvent } from '../../lib/useEvent';
import { useDocumentHidden } from '../live/hooks';
import { PARTICIPANT_NOTICE } from '../live/model';
import {
  AUTO_SECONDS,
  OFFER_SECONDS,
  type Offer,
  type PilState,
  type PillMode,
  RULE_ITEMS,
  type StopSuggestion,
  currentRule,
  meetingName,
  pillMode,
  type PillTexts,
  pillTexts,
  startArgs,
} from './model';
import './pil.css';

const ignore = () => {};

// Counts down once a second from `full` while `running`; starts again at
// `full` whenever `restartKey` changes, and calls `onZero` once on reaching 0.
export function useCountdown(full: number, running: boolean, restartKey: string, onZero: () => void): number {
  const [left, setLeft] = useState(full);
  const done = useRef(false);
  const zero = useRef(onZero);
  zero.current = onZero;
  const key = useRef(restartKey);
  if (key.current !== restartKey) {
    key.current = restartKey;
    done.current = false;
    if (left !== full) setLeft(full);
  }
  const ticking = running && left > 0;
  useEffect(() => {
    if (!ticking) return;
    const t = window.setInterval(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearInterval(t);
  }, [ticking, restartKey]);
  useEffect(() => {
    if (left === 0 && running && !done.current) {
      done.current = true;
      zero.current();
    }
  }, [left, running]);
  return left;
}

function CountdownBar({ left, full }: { left: number; full: number }) {
  return (
    <div className="hitung-mundur" role="progressbar" aria-label="Sisa waktu tawaran" aria-valuemin={0} aria-valuemax={full} aria-valuenow={left}>
      <i style={{ width: `${Math.round((left / full) * 100)}%` }} />
    </div>
  );
}

// The light layout's sub-line. When a line that names the meeting does not
// fit, the words after the name go to a second line and only the name is cut.
function SubLine({ texts }: { texts: PillTexts }) {
  const tail = texts.subTail;
  if (!tail) return <span className="pil-sub">{texts.sub}</span>;
  return (
    <span className="pil-sub pil-sub-pecah">
      <span>{texts.sub.slice(0, -tail.length - 1)}</span> <span>{tail}</span>
    </span>
  );
}

// The pill window: turns a detected meeting into a one-click start, starts
// meetings under the rule "otomatis" after a visible countdown, lets an
// unanswered offer lapse, and suggests stopping when the meeting has ended.
export function MeetingPill() {
  const { tema, pengaturan } = useApp();
  const route = useRoute();
  const preview = route.query.get('state');
  const hidden = useDocumentHidden();

  const [offer, setOffer] = useState<Offer | null>(null);
  const [stop, setStop] = useState<StopSuggestion | null>(null);
  const [izin, setIzin] = useState(preview === 'izin-ditolak' ? 'ditolak' : 'diizinkan');
  const [quotaBlocked, setQuotaBlocked] = useState(false);
  const [counter, setCounter] = useState(0);
  const [menuOpen, setMenuOpen] = useState(preview === 'menu-aturan');
  const [inside, setInside] = useState({ pointer: false, focus: false });
  const [copied, setCopied] = useState(false);
  const copyTimer = useRef(0);
  // The start sent from the offer shown, until it is answered. The native
  // side hides the pill once the recording runs; till then the pill goes on
  // showing that offer, its countdowns held, and sends no second start.
  const [starting, setStarting] = useState<{ offer: Offer | null } | null>(null);
  const startOut = starting !== null && starting.offer === offer;

  // Only the answer to the latest question counts: one asked for an earlier
  // offer may come back after it.
  const quotaAsked = useRef(0);
  const askQuota = useCallback(() => {
    const n = ++quotaAsked.current;
    bridge.me().then((r) => {
      if (n === quotaAsked.current) setQuotaBlocked(quotaBlock(r?.data) !== null);
    }, ignore);
  }, []);

  // What the native side holds for the pill, asked at the start and each time
  // the pill is shown: the offer it is shown for may have reached the page
  // before the hide that went before it, which then took it away. An answer
  // is old once any detector event has come after the question; one that
  // holds what the page already shows changes nothing.
  const pillAsked = useRef(0);
  const shown = useRef({ offer, stop });
  shown.current = { offer, stop };
  const askPill = useCallback(() => {
    const n = ++pillAsked.current;
    bridge.detector_pill_current().then((p) => {
      const s = p as PilState | null;
      if (n !== pillAsked.current || !s || typeof s !== 'object') return;
      const { offer: o, stop: st } = shown.current;
      if (s.kind === 'detected') {
        if (o && o.started_at === s.started_at && o.meeting?.kunci === s.meeting?.kunci && !st) return;
        setStop(null);
        setOffer({ meeting: s.meeting, mode: s.mode, started_at: s.started_at });
      } else if (s.kind === 'stop_suggested') {
        if (st && st.started_at === s.started_at && st.kunci === s.kunci) return;
        setStop({ meeting_name: s.meeting_name, kunci: s.kunci, started_at: s.started_at });
      } else if (s.kind === 'mic_denied') {
        setIzin('ditolak');
      }
      setCounter((c) => c + 1);
    }, ignore);
  }, []);
  const detectorEvent = () => pillAsked.current++;

  useEffect(() => {
    document.documentElement.classList.add('pil-win');
    askPill();
    bridge.detector_state().then((s) => {
      const v = (s as { izin?: unknown } | null)?.izin;
      if (typeof v === 'string') setIzin(v);
    }, ignore);
    askQuota();
    return () => {
      pillAsked.current++;
      document.documentElement.classList.remove('pil-win');
      clearTimeout(copyTimer.current);
    };
  }, [askPill, askQuota]);

  useEvent<Offer>('meeting:detected', (p) => {
    detectorEvent();
    if (!p || typeof p !== 'object') return;
    setStop(null);
    setOffer(p);
    setCounter((n) => n + 1);
    askQuota();
  });
  useEvent<StopSuggestion>('meeting:stop_suggested', (p) => {
    detectorEvent();
    if (!p || typeof p !== 'object') return;
    setStop(p);
    setCounter((n) => n + 1);
  });
  useEvent<{ kunci?: string }>('meeting:ended', (p) => {
    detectorEvent();
    setOffer((o) => (o && p && o.meeting?.kunci === p.kunci ? null : o));
  });
  useEvent<{ status?: string }>('mic:permission', (p) => {
    detectorEvent();
    if (typeof p?.status === 'string') setIzin(p.status);
  });

  // A hidden pill holds nothing: whatever hid it (a start, a dismissal, a
  // pause of detection, the end of the meeting) has taken the offer away, and
  // its countdown must not start a recording nobody sees. A pointer that was
  // over it then never leaves it either. This is done as the hide is seen,
  // not after the render it comes in, where an offer that arrived after it
  // would go too.
  useEffect(() => {
    const onChange = () => {
      if (!document.hidden) {
        askPill();
        return;
      }
      setOffer(null);
      setStop(null);
      setStarting(null);
      setInside({ pointer: false, focus: false });
    };
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, [askPill]);

  const mode: PillMode = pillMode({ offer, stop, izin, quotaBlocked, preview });
  const name = meetingName(mode, offer, stop);
  const instanceKey = `${counter}:${offer?.started_at ?? ''}:${stop?.started_at ?? ''}:${preview ?? ''}`;
  const restartKey = `${mode}|${offer?.meeting?.id ?? ''}|${instanceKey}`;

  const lastKey = useRef(instanceKey);
  if (lastKey.current !== instanceKey) {
    lastKey.current = instanceKey;
    const open = preview === 'menu-aturan';
    if (menuOpen !== open) setMenuOpen(open);
  }

  // A focused button that leaves the page (the rule menu closing, a mode's
  // buttons changing) takes the focus with it without any blur event.
  const pillRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (inside.focus && !pillRef.current?.contains(document.activeElement)) setInside((s) => ({ ...s, focus: false }));
  });

  const held = inside.pointer || inside.focus || menuOpen || startOut;

  // A closing rule menu gives the focus back to its button rather than off
  // the page with it. The countdowns resume as the menu closes: the focus
  // left on the button holds nothing until the user moves it on.
  const ruleRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const puttingBack = useRef(false);
  const closeMenu = useCallback(() => {
    setMenuOpen(false);
    if (menuRef.current?.contains(document.activeElement)) {
      puttingBack.current = true;
      ruleRef.current?.focus();
      puttingBack.current = false;
    }
    setInside((s) => ({ ...s, focus: false }));
  }, []);
  useEscapeCloses(menuOpen, closeMenu);
  const counting = !hidden && !held && preview === null;

  const start = () => {
    if (startOut) return;
    const o = offer;
    const sent = { offer: o };
    setStarting(sent);
    const answered = () => setStarting((s) => (s === sent ? null : s));
    bridge.recording_start({ ...startArgs(o?.meeting), live: null }).then(
      () => {
        answered();
        setOffer((cur) => (cur === o ? null : cur));
      },
      () => {
        answered();
        // An automatic start is tried once; after a failed one the meeting
        // is offered to start by hand.
        setOffer((cur) => (cur && cur === o && cur.mode === 'otomatis' ? { ...cur, mode: 'tanya' } : cur));
      },
    );
  };
  const dismiss = () => {
    setStop(null);
    bridge.detector_dismiss(offer?.meeting?.kunci ?? null).catch(ignore);
  };
  const stopRecording = () => {
    const kunci = stop?.kunci ?? null;
    bridge.recording_stop().catch(ignore);
    setStop(null);
    bridge.detector_dismiss(kunci).catch(ignore);
  };
  const chooseRule = (rule: string) => {
    closeMenu();
    bridge.detector_rule_set(offer?.meeting?.app_id || 'zoom', rule).catch(ignore);
    if (rule === 'abaikan') dismiss();
  };
  const copy = () => {
    bridge.clipboard_write(PARTICIPANT_NOTICE).then(() => {
      setCopied(true);
      clearTimeout(copyTimer.current);
      copyTimer.current = window.setTimeout(() => setCopied(false), 1500);
    }, ignore);
  };

  const autoLeft = useCountdown(AUTO_SECONDS, counting && mode === 'otomatis', restartKey, start);
  const offerLeft = useCountdown(OFFER_SECONDS, counting && mode === 'terdeteksi', restartKey, dismiss);

  const texts = pillTexts(mode, offer, name, autoLeft);
  const dense = texts.title.length > 26;
  const dark = tema === 'gelap';
  const rule = currentRule(offer, pengaturan);
  const bar =
    mode === 'otomatis' ? <CountdownBar left={autoLeft} full={AUTO_SECONDS} /> : mode === 'terdeteksi' ? <CountdownBar left={offerLeft} full={OFFER_SECONDS} /> : null;

  const ruleButton = (label: string) => (
    <Button
      ref={ruleRef}
      varian={dark ? 'teks' : 'utama'}
      ikon="down"
      className="pil-aturan"
      aria-label={label}
      aria-haspopup="dialog"
      aria-expanded={menuOpen}
      onClick={() => setMenuOpen(true)}
    />
  );

  let buttons: React.ReactNode;
  switch (mode) {
    case 'terdeteksi':
      buttons = dark ? (
        <>
          <Button varian="utama" kecil onClick={start}>
            Mulai catat
          </Button>
          {!dense && (
            <Button varian="teks" kecil onClick={dismiss}>
              Nanti
            </Button>
          )}
          {ruleButton(`Aturan untuk ${name}`)}
        </>
      ) : (
        <span className="pil-gabung">
          <Button varian="utama" kecil onClick={start}>
            Mulai catat
          </Button>
          {ruleButton(`Aturan untuk ${name}: selalu tanya, mulai otomatis, atau abaikan`)}
        </span>
      );
      break;
    case 'otomatis':
      buttons = (
        <Button kecil onClick={dismiss}>
          Batal
        </Button>
      );
      break;
    case 'saran-berhenti':
      buttons = dark ? (
        <>
          <Button varian="utama" kecil onClick={stopRecording}>
            Berhenti
          </Button>
          <Button varian="teks" kecil onClick={dismiss}>
            Lanjutkan
          </Button>
        </>
      ) : (
        <>
          <Button varian="teks" kecil onClick={dismiss}>
            Lanjutkan
          </Button>
          <Button varian="utama" kecil onClick={stopRecording}>
            Berhenti
          </Button>
        </>
      );
      break;
    case 'kuota-habis':
      buttons = (
        <Button varian="utama" kecil onClick={() => bridge.open_web({ kind: 'langganan' }).catch(ignore)}>
          Lihat paket
        </Button>
      );
      break;
    case 'izin-ditolak':
      buttons = (
        <Button varian="utama" kecil onClick={() => bridge.open_mic_privacy_settings().catch(ignore)}>
          Buka pengaturan
        </Button>
      );
      break;
    case 'pengingat-peserta':
      buttons = (
        <Button varian="utama" kecil ikon={copied ? 'check' : 'copy'} onClick={copy}>
          {copied ? 'Tersalin' : 'Salin pemberitahuan'}
        </Button>
      );
      break;
  }

  const tone = mode === 'izin-ditolak' ? ' nada-bad' : mode === 'kuota-habis' ? ' nada-warn' : '';
  const onBlur = (e: React.FocusEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setInside((s) => ({ ...s, focus: false }));
  };

  return (
    <div className="pil-layar" data-testid="jendela-pil">
      <div
        ref={pillRef}
        className={`pil pil-${dark ? 'gelap' : 'terang'} pil-${mode}${tone}`}
        role="status"
        aria-label={dark ? `talvoro: ${texts.title}` : texts.title}
        data-mode={mode}
        onPointerEnter={() => setInside((s) => ({ ...s, pointer: true }))}
        onPointerLeave={() => setInside((s) => ({ ...s, pointer: false }))}
        onFocus={() => {
          if (!puttingBack.current) setInside((s) => ({ ...s, focus: true }));
        }}
        onBlur={onBlur}
      >
        {dark ? (
          <>
            <div className="pil-atas">
              <LogoMark size={16} />
              <span className="pil-chip">{texts.chip}</span>
              <span className="pil-nama">{name}</span>
              <button type="button" className="pil-tutup" aria-label="Tutup" onClick={dismiss}>
                <Icon name="x" size={14} />
              </button>
            </div>
            <div className="pil-utama">
              <b className={`pil-judul${dense ? ' padat' : ''}`}>{texts.title}</b>
              <div className="pil-tombol">{buttons}</div>
            </div>
          </>
        ) : (
          <>
            <span className="pil-ikon">
              <Icon name={texts.icon} size={20} />
              <span className="pil-lencana">
                <LogoMark size={14} />
              </span>
            </span>
            <div className="pil-isi">
              <div className="pil-baris">
                <b className={`pil-judul${dense ? ' padat' : ''}`}>{texts.title}</b>
                <button type="button" className="pil-tutup" aria-label="Tutup. Tawaran tetap ada di tray" onClick={dismiss}>
                  <Icon name="x" size={14} />
                </button>
              </div>
              <div className="pil-baris">
                <SubLine texts={texts} />
                <div className="pil-tombol">{buttons}</div>
              </div>
            </div>
          </>
        )}
        {bar}
        {menuOpen && (
          <div ref={menuRef} className="pil-menu" role="dialog" aria-label={`Aturan untuk ${name}`}>
            <div className="pil-menu-kepala">
              <button type="button" className="pil-tutup" aria-label="Kembali" onClick={closeMenu}>
                <Icon name="right" size={14} className="balik" />
              </button>
              <span>
                Aturan untuk <b>{name}</b>
              </span>
            </div>
            <div role="menu" aria-label={`Aturan deteksi ${name}`}>
              {RULE_ITEMS.map((item) => (
                <button
                  type="button"
                  role="menuitemradio"
                  aria-checked={rule === item.rule}
                  key={item.rule}
                  className="pil-menu-item"
                  onClick={() => chooseRule(item.rule)}
                >
                  <span>{item.label}</span>
                  {rule === item.rule && <Icon name="check" size={14} />}
                </button>
              ))}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
