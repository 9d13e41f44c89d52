import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Icon } from '../../components/Icon';
import { speakerDot, speakerText } from '../../lib/format';
import {
  ASSUMED_VIEWPORT,
  AT_BOTTOM_PX,
  type LiveMoment,
  ROW_HEIGHT,
  type SttSegment,
  WINDOW_FROM,
  estimatedBottom,
  highlightSplit,
  highlightTag,
  momentFlag,
  momentSeconds,
  segmentTime,
  windowRange,
} from './model';

export type Presentation = 'siaran' | 'lembar';

export interface TranscriptHandle {
  scrollToBottom(): void;
  scrollToSegment(id: string): void;
}

export interface TranscriptViewProps {
  segments: readonly SttSegment[];
  moments: readonly LiveMoment[];
  presentation: Presentation;
  connecting?: boolean;
  liveActive?: boolean;
  reducedMotion?: boolean;
  focusedId?: string | null;
  onAtBottomChange?: (atBottom: boolean) => void;
}

export function HighlightedText({ seg }: { seg: SttSegment }) {
  const split = highlightSplit(seg);
  if (!split) return <>{seg.text}</>;
  return (
    <>
      {split.before}
      <mark className="sw">{split.match}</mark>
      {split.after}
    </>
  );
}

function Entry({ reducedMotion, children }: { reducedMotion: boolean; children: React.ReactNode }) {
  return reducedMotion ? <>{children}</> : <span className="tr-masuk">{children}</span>;
}

function MomentFlag() {
  return (
    <span className="tr-bendera" title="Momen ditandai">
      <Icon name="flag" size={12} />
    </span>
  );
}

function Tag({ seg }: { seg: SttSegment }) {
  if (!seg.highlight) return null;
  return <span className={`tag ${seg.highlight.kind === 'keputusan' ? 'tag-kep' : 'tag-aksi'}`}>{highlightTag(seg.highlight)}</span>;
}

interface RowProps {
  seg: SttSegment;
  flagged: boolean;
  focused: boolean;
  liveActive: boolean;
  reducedMotion: boolean;
  // Broadcast history only: 1 is the row just above the active one.
  distance?: number;
}

const SheetTurn = memo(function SheetTurn({ seg, flagged, focused, liveActive, reducedMotion }: RowProps) {
  return (
    <div className={`tr-giliran${focused ? ' fokus' : ''}`} data-segmen={seg.id} data-final={seg.final ? 'true' : 'false'}>
      <div className="tr-kepala">
        <span className="dot" style={{ background: speakerDot(seg.speaker) }} />
        <b style={{ color: speakerText(seg.speaker) }}>{seg.speaker}</b>
        <span className="num tr-waktu">{segmentTime(seg.t0)}</span>
        {flagged && <MomentFlag />}
        <Tag seg={seg} />
      </div>
      <p className={`tr-teks ${seg.final ? 'final' : 'interim'}`}>
        <Entry reducedMotion={reducedMotion}>
          <HighlightedText seg={seg} />
        </Entry>
        {!seg.final && liveActive && <span className="caret" aria-hidden="true" />}
      </p>
    </div>
  );
});

const HistoryRow = memo(function HistoryRow({ seg, flagged, focused, reducedMotion, distance = 2 }: RowProps) {
  const jarak = distance === 1 ? ' dekat' : distance >= 3 ? ' jauh' : '';
  return (
    <div className={`tr-riwayat${jarak}${focused ? ' fokus' : ''}`} data-segmen={seg.id} data-final={seg.final ? 'true' : 'false'}>
      <div className="tr-kepala">
        <span className="dot" style={{ background: speakerDot(seg.speaker) }} />
        <b>{seg.speaker}</b>
        {flagged && <MomentFlag />}
        <Tag seg={seg} />
        <span className="num tr-waktu">{segmentTime(seg.t0)}</span>
      </div>
      <p className={`tr-teks ${seg.final ? 'final' : 'interim'}`}>
        <Entry reducedMotion={reducedMotion}>
          <HighlightedText seg={seg} />
        </Entry>
      </p>
    </div>
  );
});

function ActiveSegment({ seg, liveActive, reducedMotion }: { seg: SttSegment; liveActive: boolean; reducedMotion: boolean }) {
  return (
    <div className={`tr-aktif${liveActive ? '' : ' mati'}`} data-segmen={seg.id} data-final={seg.final ? 'true' : 'false'}>
      <div className="tr-kepala">
        <span className="dot" style={{ background: speakerDot(seg.speaker) }} />
        <b>{seg.speaker}</b>
        {liveActive && <span className="tr-label">{seg.final ? 'LIVE' : 'Sedang bicara'}</span>}
        <span className="num tr-waktu">{segmentTime(seg.t0)}</span>
      </div>
      <p className={`tr-teks ${seg.final ? 'final' : 'interim'}`}>
        <Entry reducedMotion={reducedMotion}>
          <HighlightedText seg={seg} />
        </Entry>
        {liveActive && !seg.final && <span className="caret" aria-hidden="true" />}
      </p>
    </div>
  );
}

function Connecting() {
  return (
    <div className="tr-kosong tr-menyambung" role="status" aria-busy="true" aria-label="Menyambungkan transkrip langsung">
      {[0, 1, 2].map((i) => (
        <div className="tr-kerangka" key={i}>
          <div className="tr-kepala">
            <span className="kr" style={{ width: 8, height: 8, borderRadius: '50%' }} />
            <span className="kr" style={{ width: 58, height: 10 }} />
            <span className="kr" style={{ width: 44, height: 10 }} />
          </div>
          <span className="kr" style={{ width: `${88 - 11 * i}%`, height: 14 }} />
          <span className="kr" style={{ width: `${64 - 8 * i}%`, height: 14 }} />
        </div>
      ))}
    </div>
  );
}

function Waiting() {
  return (
    <div className="tr-kosong">
      <Icon name="mic" size={24} />
      <b>Menunggu suara…</b>
      <p>Transkrip langsung muncul otomatis begitu ada pembicaraan.</p>
    </div>
  );
}

// The scrolling list of live segments. It follows the newest text while the
// user is at the bottom, leaves them alone when they scroll up, and past 500
// segments renders only the rows near the viewport between two spacers whose
// heights come from an estimated row height. Memoised: the panel re-renders
// for audio levels and every second for its duration, with the same props.
export const TranscriptView = memo(forwardRef<TranscriptHandle, TranscriptViewProps>(function TranscriptView(
  { segments, moments, presentation, connecting = false, liveActive = true, reducedMotion = false, focusedId = null, onAtBottomChange },
  ref,
) {
  const listRef = useRef<HTMLDivElement>(null);
  const announcerRef = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const announced = useRef(new Set<string>());
  const wasWindowing = useRef(false);
  const frame = useRef(0);
  const readPending = useRef(false);
  const [offset, setOffset] = useState(0);
  const [viewport, setViewport] = useState(ASSUMED_VIEWPORT);
  const notify = useRef(onAtBottomChange);
  notify.current = onAtBottomChange;

  const windowing = segments.length >= WINDOW_FROM;
  const windowingRef = useRef(windowing);
  windowingRef.current = windowing;
  const broadcast = presentation === 'siaran';
  const history = broadcast ? segments.slice(0, Math.max(0, segments.length - 1)) : segments;
  const active = broadcast && segments.length > 0 ? segments[segments.length - 1] : null;
  const range = windowing ? windowRange(offset, viewport, history.length) : { first: 0, last: history.length, top: 0, bottom: 0 };
  const seconds = useMemo(() => momentSeconds(moments), [moments]);
  const behavior: ScrollBehavior = reducedMotion ? 'auto' : 'smooth';
  const viewportRef = useRef(viewport);
  viewportRef.current = viewport;

  const setAtBottom = useCallback((v: boolean) => {
    if (atBottom.current === v) return;
    atBottom.current = v;
    notify.current?.(v);
  }, []);

  const measure = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    const h = el.clientHeight;
    if (h > 0) setViewport(h);
  }, []);

  const centre = useCallback(
    (row: HTMLElement) => {
      const el = listRef.current;
      if (!el) return;
      const top = row.offsetTop - (el.clientHeight - row.offsetHeight) / 2;
      el.scrollTo({ top: Math.max(0, top), behavior });
    },
    [behavior],
  );

  const rowOf = (id: string): HTMLElement | null => {
    const rows = listRef.current?.querySelectorAll<HTMLElement>('[data-segmen]') ?? [];
    for (const r of rows) if (r.dataset.segmen === id) return r;
    return null;
  };

  const segmentsRef = useRef(segments);
  segmentsRef.current = segments;

  useImperativeHandle(
    ref,
    () => ({
      scrollToBottom() {
        const el = listRef.current;
        setAtBottom(true);
        if (!el) return;
        if (windowingRef.current) setOffset(estimatedBottom(segmentsRef.current.length, el.clientHeight || viewportRef.current));
        el.scrollTo({ top: el.scrollHeight, behavior });
      },
      scrollToSegment(id: string) {
        const el = listRef.current;
        if (!el) return;
        const row = rowOf(id);
        setAtBottom(false);
        if (row) {
          centre(row);
          return;
        }
        const i = segmentsRef.current.findIndex((s) => s.id === id);
        if (i < 0) return;
        const vp = el.clientHeight || viewportRef.current;
        const top = Math.max(0, i * ROW_HEIGHT - vp / 2);
        setOffset(top);
        el.scrollTop = top;
        cancelAnimationFrame(frame.current);
        frame.current = requestAnimationFrame(() => {
          const r = rowOf(id);
          if (r) centre(r);
        });
      },
    }),
    [behavior, centre, setAtBottom],
  );

  // Windowing turns on: start the window at the bottom, or where the user is.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (windowing && !wasWindowing.current && el) {
      const vp = el.clientHeight > 0 ? el.clientHeight : viewportRef.current;
      setViewport(vp);
      setOffset(atBottom.current ? estimatedBottom(segments.length, vp) : el.scrollTop);
    }
    wasWindowing.current = windowing;
  }, [windowing, segments.length]);

  // Follow the newest text while at the bottom.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el || !atBottom.current) return;
    el.scrollTop = el.scrollHeight;
    if (windowingRef.current) setOffset(el.scrollTop);
  }, [segments, presentation]);

  // The window moved under a list that follows: stay at the end.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && atBottom.current && windowing) el.scrollTop = el.scrollHeight;
  }, [range.first, windowing]);

  // One line for screen readers per change: the newest final segment not yet told.
  useEffect(() => {
    for (let i = segments.length - 1; i >= 0; i--) {
      const s = segments[i];
      if (!s.final || announced.current.has(s.id)) continue;
      announced.current.add(s.id);
      if (announcerRef.current) announcerRef.current.textContent = `${s.speaker}: ${s.text}`;
      break;
    }
  }, [segments]);

  useEffect(() => {
    const onResize = () => {
      if (windowingRef.current) measure();
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      cancelAnimationFrame(frame.current);
      readPending.current = false;
    };
  }, [measure]);

  const onScroll = () => {
    const el = listRef.current;
    if (!el) return;
    setAtBottom(el.scrollHeight - el.scrollTop - el.clientHeight <= AT_BOTTOM_PX);
    if (!windowingRef.current || readPending.current) return;
    readPending.current = true;
    requestAnimationFrame(() => {
      readPending.current = false;
      const l = listRef.current;
      if (!l) return;
      setOffset(l.scrollTop);
      measure();
    });
  };

  const rows = [];
  for (let i = range.first; i < range.last; i++) {
    const seg = history[i];
    const common = {
      seg,
      flagged: momentFlag(seg, seconds),
      focused: seg.id === focusedId,
      liveActive,
      reducedMotion,
    };
    rows.push(
      broadcast ? (
        <HistoryRow key={seg.id} {...common} distance={Math.min(3, history.length - i)} />
      ) : (
        <SheetTurn key={seg.id} {...common} />
      ),
    );
  }

  let body;
  if (segments.length === 0) body = connecting ? <Connecting /> : <Waiting />;
  else
    body = (
      <>
        {range.top > 0 && <div className="tr-jarak" style={{ height: range.top }} />}
        {rows}
        {range.bottom > 0 && <div className="tr-jarak" style={{ height: range.bottom }} />}
        {active && <ActiveSegment seg={active} liveActive={liveActive} reducedMotion={reducedMotion} />}
      </>
    );

  return (
    <>
      <div ref={listRef} className={`tr-daftar tr-${presentation}`} data-testid="transkrip" onScroll={onScroll}>
        {body}
      </div>
      <div ref={announcerRef} className="sr" aria-live="polite" />
    </>
  );
}));
