import { useEffect, useRef, useState } from 'react';
import { listenUntil } from '../../lib/useEvent';

export function useMediaQuery(query: string): boolean {
  const [matches, setMatches] = useState(() => typeof window.matchMedia === 'function' && window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const m = window.matchMedia(query);
    const onChange = () => setMatches(m.matches);
    onChange();
    m.addEventListener?.('change', onChange);
    return () => m.removeEventListener?.('change', onChange);
  }, [query]);
  return matches;
}

export function useDocumentHidden(): boolean {
  const [hidden, setHidden] = useState(() => document.hidden);
  useEffect(() => {
    const onChange = () => setHidden(document.hidden);
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, []);
  return hidden;
}

export interface AudioLevels {
  anda: number;
  peserta: number;
  peserta_sumber: string;
  mik_izin: string;
}

export const QUIET: AudioLevels = { anda: 0, peserta: 0, peserta_sumber: 'aplikasi', mik_izin: 'diizinkan' };

// The newest level per animation frame; none while the page is hidden, and
// at most one every 500 ms when the user asked for reduced motion.
export function useAudioLevels(reducedMotion: boolean): AudioLevels {
  const [levels, setLevels] = useState<AudioLevels>(QUIET);
  const reduced = useRef(reducedMotion);
  reduced.current = reducedMotion;
  useEffect(() => {
    let pending: AudioLevels | null = null;
    let frame = 0;
    let lastTaken = -Infinity;
    const off = listenUntil<AudioLevels>('audio:level', (p) => {
      if (document.hidden || !p || typeof p !== 'object') return;
      const now = performance.now();
      if (reduced.current) {
        if (now - lastTaken < 500) return;
        lastTaken = now;
      }
      pending = p;
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          if (pending) setLevels(pending);
          pending = null;
        });
    });
    return () => {
      off();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);
  return levels;
}

// The recording's length as shown: the last known length plus the time since
// it became known, standing still while `running` is off. Nothing ticks while
// the page is hidden, but the time since is counted from the clock, so a
// panel shown again is not behind.
// A null base keeps the value shown until a length is known again.
// A change of `resetKey` (a later recording) starts again from 0.
export function useDisplayedDuration(base: number | null, baseKey: unknown, running: boolean, hidden: boolean, resetKey: unknown): number {
  const [anchor, setAnchor] = useState(() => ({ base: base ?? 0, at: performance.now() }));
  const [now, setNow] = useState(() => performance.now());
  const runningRef = useRef(running);
  const shown = (a: { base: number; at: number }, t: number, on: boolean) => (on ? a.base + Math.max(0, Math.floor((t - a.at) / 1000)) : a.base);

  // Stopping freezes the shown value; starting again counts on from it.
  useEffect(() => {
    if (runningRef.current === running) return;
    const was = runningRef.current;
    runningRef.current = running;
    const t = performance.now();
    setAnchor((a) => ({ base: shown(a, t, was), at: t }));
    setNow(t);
  }, [running]);

  const firstReset = useRef(resetKey);
  useEffect(() => {
    if (firstReset.current === resetKey) return;
    firstReset.current = resetKey;
    const t = performance.now();
    setAnchor({ base: 0, at: t });
    setNow(t);
  }, [resetKey]);

  useEffect(() => {
    if (base === null) return;
    const t = performance.now();
    setAnchor({ base, at: t });
    setNow(t);
  }, [base, baseKey]);

  useEffect(() => {
    if (!running || hidden) return;
    let timer = 0;
    const tick = () => {
      const t = performance.now();
      setNow(t);
      const into = (t - anchor.at) % 1000;
      timer = window.setTimeout(tick, 1000 - into);
    };
    const t = performance.now();
    setNow(t);
    timer = window.setTimeout(tick, 1000 - ((t - anchor.at) % 1000));
    return () => clearTimeout(timer);
  }, [running, hidden, anchor]);

  return shown(anchor, now, running);
}
