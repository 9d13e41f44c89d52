// Playback of a meeting's recording from its time-limited address. A failing
// address is asked for afresh once (by reloading the meeting); the same
// address failing again, or fresh addresses failing again and again, gives up
// on that address. Another address the page brings later is tried, and coming
// back online forgives what failed while the network was gone.
import { useCallback, useEffect, useRef, useState } from 'react';
import { WINDOW_HIDDEN } from '../../bridge/bridge';
import { useEvent } from '../../lib/useEvent';

export const PREVIEW_PREFIX = 'mock:';
// Fresh addresses that may fail in a row before playback is given up.
export const MAX_FRESH_FAILURES = 3;
const PREVIEW_STEP_MS = 250;

export interface Player {
  position: number;
  length: number;
  playing: boolean;
  kedaluwarsa: boolean;
  gagal: boolean;
  tersedia: boolean;
  toggle: () => void;
  seek: (time: number, play: boolean) => void;
}

function playable(address: string | null): address is string {
  return !!address && (address.startsWith('https://') || address.startsWith(PREVIEW_PREFIX));
}

// `loadKey` changes with every answer of the meeting: an answer that brings the
// failed address again tries it once more, so that its second failure counts.
// `reload` may return a promise of the loadKey its answer brings (undefined for
// none): one that brings no fresh answer ends the waiting for a fresh link.
// While `shown` is false (the minutes have given way to another view) no
// element exists, so nothing plays without its controls on screen.
export function useAudio(
  address: string | null,
  length: number,
  startAt: number,
  reload: () => Promise<unknown> | void,
  loadKey: unknown,
  autoplay = false,
  shown = true,
  online = true,
): Player {
  const [position, setPosition] = useState(startAt > 0 ? startAt : 0);
  const [elementLength, setElementLength] = useState<number | null>(null);
  const [playing, setPlaying] = useState(false);
  const [kedaluwarsa, setKedaluwarsa] = useState(false);
  // The address whose playback was given up; another one is tried.
  const [givenUp, setGivenUp] = useState<string | null>(null);
  // The address that failed and for which no fresh answer has come.
  const [stale, setStale] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const lastFailed = useRef<string | null>(null);
  const failed = useRef(new Set<string>());
  const freshFailures = useRef(0);
  const audio = useRef<HTMLAudioElement | null>(null);
  // A jump past what the element has read so far waits until it gets there:
  // WebKit's player knows a streamed Ogg file's length only as far as it has
  // read, and a jump beyond that would end the playback.
  const pendingSeek = useRef<number | null>(null);
  const positionRef = useRef(position);
  positionRef.current = position;
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  const seenKey = useRef(loadKey);

  // The address the element plays. Every answer of the meeting may sign the
  // recording's link anew; while the audio plays the element keeps the link it
  // has, so that a refresh on focus does not cut the playback off. A pause, the
  // end or a failure takes the newest link.
  const src = useRef(shown ? address : null);
  if (!shown) src.current = null;
  else if (address !== src.current && !(playing && playable(src.current))) src.current = address;
  const current = src.current;
  const gagal = current !== null && current === givenUp;

  const preview = !!current && current.startsWith(PREVIEW_PREFIX);
  // A streamed Ogg file's duration is known to the player only as far as it
  // has read (WebKit's player can say 1 s for a whole meeting): the element
  // lengthens the meeting's length, it never shortens it.
  const total = Math.max(elementLength ?? 0, Number.isFinite(length) && length > 0 ? length : 0);
  const totalRef = useRef(total);
  totalRef.current = total;
  const ok = playable(current);
  const tersedia = ok && !kedaluwarsa && !gagal && stale !== current;

  // A real address: one element per address, loading only the metadata.
  useEffect(() => {
    setKedaluwarsa(false);
    setStale(null);
    if (!ok || preview || gagal) return;
    let gone = false;
    const el = new Audio();
    pendingSeek.current = null;
    el.preload = 'metadata';
    audio.current = el;
    const reachable = (t: number) => !Number.isFinite(el.duration) || el.duration >= t;
    const applyPending = () => {
      const t = pendingSeek.current;
      if (t === null || !reachable(t)) return false;
      pendingSeek.current = null;
      el.currentTime = t;
      return true;
    };
    const onMeta = () => {
      if (Number.isFinite(el.duration) && el.duration > 0) setElementLength(el.duration);
      if (applyPending()) return;
      if (pendingSeek.current === null && positionRef.current > 0 && el.currentTime === 0) {
        if (reachable(positionRef.current)) el.currentTime = positionRef.current;
        else pendingSeek.current = positionRef.current;
      }
      freshFailures.current = 0;
    };
    const onTime = () => {
      if (pendingSeek.current !== null && !applyPending()) return;
      setPosition(el.currentTime);
    };
    const onPlay = () => setPlaying(true);
    const onPause = () => setPlaying(false);
    const onError = () => {
      setPlaying(false);
      if (failed.current.has(current)) {
        setGivenUp(current);
        return;
      }
      failed.current.add(current);
      lastFailed.current = current;
      freshFailures.current++;
      // Past the bound an address is still tried when an answer brings it,
      // but its failure asks for no other.
      if (freshFailures.current >= MAX_FRESH_FAILURES) {
        setGivenUp(current);
        return;
      }
      setKedaluwarsa(true);
      const keyAtFailure = seenKey.current;
      const asked = reloadRef.current();
      if (asked) {
        asked.then(
          (key) => {
            // A fresh answer tries again through its loadKey; without one
            // (offline, a copy from the cache) nothing is fetched any more.
            if (gone || (key !== undefined && key !== keyAtFailure)) return;
            setKedaluwarsa(false);
            setStale(current);
          },
          () => {},
        );
      }
    };
    el.addEventListener('loadedmetadata', onMeta);
    el.addEventListener('durationchange', onMeta);
    el.addEventListener('timeupdate', onTime);
    el.addEventListener('play', onPlay);
    el.addEventListener('pause', onPause);
    el.addEventListener('ended', onPause);
    el.addEventListener('error', onError);
    el.src = current;
    return () => {
      gone = true;
      el.removeEventListener('loadedmetadata', onMeta);
      el.removeEventListener('durationchange', onMeta);
      el.removeEventListener('timeupdate', onTime);
      el.removeEventListener('play', onPlay);
      el.removeEventListener('pause', onPause);
      el.removeEventListener('ended', onPause);
      el.removeEventListener('error', onError);
      el.pause();
      el.removeAttribute('src');
      el.load();
      if (audio.current === el) audio.current = null;
      setPlaying(false);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current, attempt, ok, preview, gagal]);

  useEffect(() => {
    if (seenKey.current === loadKey) return;
    seenKey.current = loadKey;
    if (current !== null && current === lastFailed.current && !gagal) setAttempt((a) => a + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadKey]);

  // Back online: what failed while the network was gone says nothing of the
  // addresses, so the one the player stopped at is tried again at once.
  const wasOnline = useRef(online);
  useEffect(() => {
    const back = online && !wasOnline.current;
    wasOnline.current = online;
    if (!back) return;
    failed.current.clear();
    freshFailures.current = 0;
    if (current === null || (current !== givenUp && current !== stale)) return;
    lastFailed.current = null;
    setGivenUp(null);
    setAttempt((n) => n + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [online]);

  // A window closed to the tray is only hidden and its page lives on: the
  // sound stops with it, and stays where it was for the next play. The shell
  // says so before it hides the window; a minimised window's page is hidden
  // too, but its sound goes on, as in any player.
  useEvent(WINDOW_HIDDEN, () => {
    audio.current?.pause();
    setPlaying(false);
  });

  // A preview address plays without loading anything.
  useEffect(() => {
    if (preview && autoplay) setPlaying(true);
  }, [preview, autoplay]);
  useEffect(() => {
    if (!preview || !playing) return;
    const t = setInterval(() => {
      setPosition((p) => {
        const next = Math.min(totalRef.current, p + PREVIEW_STEP_MS / 1000);
        if (next >= totalRef.current) setPlaying(false);
        return next;
      });
    }, PREVIEW_STEP_MS);
    return () => clearInterval(t);
  }, [preview, playing]);

  const seek = useCallback(
    (time: number, play: boolean) => {
      if (!tersedia) return;
      const t = Math.min(Math.max(0, time), totalRef.current || Math.max(0, time));
      setPosition(t);
      if (preview) {
        if (play) setPlaying(true);
        return;
      }
      const el = audio.current;
      if (!el) return;
      if (Number.isFinite(el.duration) && el.duration < t) pendingSeek.current = t;
      else {
        pendingSeek.current = null;
        el.currentTime = t;
      }
      if (play && el.paused) el.play().catch(() => setPlaying(false));
    },
    [tersedia, preview],
  );

  const toggle = useCallback(() => {
    if (!tersedia) return;
    if (preview) {
      setPlaying((p) => !p);
      return;
    }
    const el = audio.current;
    if (!el) return;
    if (el.paused) el.play().catch(() => setPlaying(false));
    else el.pause();
  }, [tersedia, preview]);

  return { position, length: total, playing, kedaluwarsa, gagal, tersedia, toggle, seek };
}
